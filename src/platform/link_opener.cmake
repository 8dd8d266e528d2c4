# The link-opener seam (QDesktopServices in the program, a scripted answer in tests).
target_sources(corvane_platform PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/link_opener.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/link_opener.h
)
target_link_libraries(corvane_platform PUBLIC Qt6::Gui)
