# Terminal emulator engine: UTF-8 decoding, escape-sequence parser, screen with
# scroll-back and re-flow, selection, input encoding, paste normalisation. No Qt.
add_library(corvane_terminal STATIC
    ${CMAKE_CURRENT_LIST_DIR}/terminal_cell.h
    ${CMAKE_CURRENT_LIST_DIR}/utf8_decoder.cpp ${CMAKE_CURRENT_LIST_DIR}/utf8_decoder.h
    ${CMAKE_CURRENT_LIST_DIR}/vt_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/vt_parser.h
    ${CMAKE_CURRENT_LIST_DIR}/terminal_screen.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_screen.h
    ${CMAKE_CURRENT_LIST_DIR}/key_encoder.cpp ${CMAKE_CURRENT_LIST_DIR}/key_encoder.h
    ${CMAKE_CURRENT_LIST_DIR}/terminal.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal.h
    ${CMAKE_CURRENT_LIST_DIR}/shell_paste_normalizing_terminal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_paste_normalizing_terminal.h
)
target_include_directories(corvane_terminal PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(corvane_terminal PUBLIC PkgConfig::UTF8PROC PRIVATE corvane_warnings)
set_target_properties(corvane_terminal PROPERTIES AUTOMOC OFF)

# The terminal view: draws the engine's cells with a palette and feeds it keys and mouse.
if(TARGET corvane_terminal_themes)
    add_library(corvane_terminal_view STATIC
        ${CMAKE_CURRENT_LIST_DIR}/terminal_view.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_view.h
    )
    target_include_directories(corvane_terminal_view PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(corvane_terminal_view PUBLIC corvane_terminal corvane_terminal_themes Qt6::Widgets
        PRIVATE corvane_warnings)
endif()
