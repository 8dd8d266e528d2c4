# Drawn pieces of the SFTP browser: entry icons, the drag card, the transfer footer and the
# replace question.
target_sources(corvane_widgets PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_entry_icon.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_entry_icon.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_drag_feedback.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_drag_feedback.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_transfer_footer_view.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_transfer_footer_view.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_replace_dialog.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_replace_dialog.h
)
