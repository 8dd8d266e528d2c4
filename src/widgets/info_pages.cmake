# The information pages: About (a make-believe terminal and its state), Learn and Settings,
# and the layout pieces they share.
target_sources(corvane_widgets PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/about_terminal_state.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/about_terminal_state.h
    ${CMAKE_CURRENT_SOURCE_DIR}/about_terminal_panel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/about_terminal_panel.h
    ${CMAKE_CURRENT_SOURCE_DIR}/info_layout.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/info_layout.h
    ${CMAKE_CURRENT_SOURCE_DIR}/learn_guide_panel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/learn_guide_panel.h
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_panel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_panel.h
)
