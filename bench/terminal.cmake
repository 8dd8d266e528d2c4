# Terminal engine throughput against libvterm (Debian's libvterm-dev, used here only as
# the yardstick), the scroll-back's bytes per cell, and the view's event-loop stall
# under a flood of output.
pkg_check_modules(VTERM IMPORTED_TARGET vterm)
if(VTERM_FOUND)
    add_executable(bench_terminal ${CMAKE_CURRENT_LIST_DIR}/terminal_bench.cpp)
    target_link_libraries(bench_terminal PRIVATE corvane_terminal PkgConfig::VTERM corvane_warnings)
    if(TARGET corvane_terminal_view)
        target_link_libraries(bench_terminal PRIVATE corvane_terminal_view)
        target_compile_definitions(bench_terminal PRIVATE CORVANE_BENCH_TERMINAL_VIEW)
    endif()
    set_target_properties(bench_terminal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
else()
    message(STATUS "libvterm not found: bench_terminal is not built")
endif()
