# The SFTP browser: its widget and panes, state, transfers, path helpers and the interface
# to the server side.
target_sources(corvane_widgets PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_async.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_browser.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_browser.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_browser_panes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_browser_panes.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_browser_state.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_client_remote.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_client_remote.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_browser_state.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_format.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_format.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_paths.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_paths.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_remote.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_transfer_state.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_transfer_state.h
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_transfers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sftp_transfers.h
)
target_link_libraries(corvane_widgets PUBLIC Qt6::Concurrent)
