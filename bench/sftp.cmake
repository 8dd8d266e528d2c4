# SFTP transfer figures against OpenSSH's sftp in the same run, on a local sshd started by
# the test fixture, directly and through a loopback delay proxy.
add_executable(bench_sftp ${CMAKE_CURRENT_LIST_DIR}/sftp_bench.cpp)
target_link_libraries(bench_sftp PRIVATE corvane_ssh corvane_files corvane_ssh_test_support corvane_warnings)
set_target_properties(bench_sftp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
