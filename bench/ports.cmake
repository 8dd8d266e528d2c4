# Port forwarding throughput against OpenSSH's ssh -N -L / -D on the same local sshd in the
# same run, and the memory of open forwarded connections.
add_executable(bench_ports ${CMAKE_CURRENT_LIST_DIR}/ports_bench.cpp)
target_link_libraries(bench_ports PRIVATE corvane_ssh corvane_ssh_test_support corvane_warnings)
set_target_properties(bench_ports PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
