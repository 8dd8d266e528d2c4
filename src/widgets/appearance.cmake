# Modal layers (bottom sheet, centred dialog), the colour dialog and the terminal
# appearance sheet.
target_sources(corvane_widgets PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/bottom_sheet.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bottom_sheet.h
    ${CMAKE_CURRENT_SOURCE_DIR}/color_picker_dialog.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/color_picker_dialog.h
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_appearance_sheet.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_appearance_sheet.h
)
