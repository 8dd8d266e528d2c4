# Auto Upload: the watched local folder tree, its uploads, and the local pane's switch row.
target_sources(corvane_widgets PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/auto_upload_switch_row.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/auto_upload_switch_row.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_auto_upload.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_auto_upload.h
)
