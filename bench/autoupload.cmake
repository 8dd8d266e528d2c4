# Auto Upload switched on over a large local tree: how long the UI thread stalls and when
# the whole tree is watched.
add_executable(bench_autoupload ${CMAKE_CURRENT_LIST_DIR}/autoupload_bench.cpp)
target_link_libraries(bench_autoupload PRIVATE corvane_files corvane_folder_remote corvane_warnings)
set_target_properties(bench_autoupload PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
