# The SFTP version 3 client: wire format, the worker-side channel, the UI-thread client.
target_sources(corvane_ssh PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/sftp_protocol.cpp ${CMAKE_CURRENT_LIST_DIR}/sftp_protocol.h
    ${CMAKE_CURRENT_LIST_DIR}/sftp_channel.cpp ${CMAKE_CURRENT_LIST_DIR}/sftp_channel.h
    ${CMAKE_CURRENT_LIST_DIR}/sftp_client.cpp ${CMAKE_CURRENT_LIST_DIR}/sftp_client.h
)
