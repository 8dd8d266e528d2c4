# The host editor side sheet and the form logic behind it.
target_sources(corvane_widgets PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/host_editor_body.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host_editor_body.h
    ${CMAKE_CURRENT_SOURCE_DIR}/host_editor_sheet.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host_editor_sheet.h
)
