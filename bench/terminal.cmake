# Terminal engine throughput against libvterm (Debian's libvterm-dev, used here only as
# the yardstick), the scroll-back's bytes per cell, the view's event-loop stall under a
# flood of output, and a session panel's frames while the test sshd floods it.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
add_executable(bench_terminal ${CMAKE_CURRENT_LIST_DIR}/terminal_bench.cpp)
target_link_libraries(bench_terminal PRIVATE corvane_terminal corvane_terminal_view corvane_widgets
    corvane_ssh_test_support PkgConfig::VTERM corvane_warnings)
target_compile_definitions(bench_terminal PRIVATE CORVANE_BENCH_TERMINAL_VIEW)
set_target_properties(bench_terminal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
