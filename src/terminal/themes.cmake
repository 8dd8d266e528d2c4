# Terminal palette record, built-in presets and the custom-colours format.
add_library(corvane_terminal_themes STATIC
    ${CMAKE_CURRENT_LIST_DIR}/terminal_theme_catalog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/terminal_theme_catalog.h
)
target_include_directories(corvane_terminal_themes PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(corvane_terminal_themes PUBLIC Qt6::Core nlohmann_json::nlohmann_json
    PRIVATE corvane_warnings)
