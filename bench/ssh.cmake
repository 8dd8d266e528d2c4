# SSH session figures against OpenSSH's client in the same run, on a local sshd started by
# the test fixture: time to an open shell, shell output throughput into a terminal, and the
# memory each open session adds.
add_executable(bench_ssh ${CMAKE_CURRENT_LIST_DIR}/ssh_bench.cpp)
target_link_libraries(bench_ssh PRIVATE corvane_ssh corvane_ssh_test_support corvane_terminal corvane_warnings)
set_target_properties(bench_ssh PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The first connect after the program starts, in a process of its own (run by bench_ssh).
add_executable(bench_ssh_first_connect ${CMAKE_CURRENT_LIST_DIR}/ssh_first_connect.cpp)
target_link_libraries(bench_ssh_first_connect PRIVATE corvane_widgets corvane_warnings)
set_target_properties(bench_ssh_first_connect PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bench_ssh bench_ssh_first_connect)
