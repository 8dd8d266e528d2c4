# The file-dialog seam (QFileDialog in the program, a scripted answer in tests).
target_sources(corvane_platform PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/file_dialogs.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/file_dialogs.h
)
target_link_libraries(corvane_platform PUBLIC Qt6::Widgets)
