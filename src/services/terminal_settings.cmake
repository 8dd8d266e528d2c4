# The terminal settings service: the current palette, kept in the preferences store.
target_sources(corvane_services PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_settings.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_settings.h
)
target_link_libraries(corvane_services PUBLIC corvane_terminal_themes)
