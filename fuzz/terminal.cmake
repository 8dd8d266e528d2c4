# Terminal engine fuzzer: scripts/fuzz terminal SECONDS. The engine's sources are compiled
# into the target itself so that they carry the fuzzer's coverage instrumentation.
get_target_property(_terminal_engine_sources corvane_terminal SOURCES)
get_target_property(_terminal_engine_dir corvane_terminal SOURCE_DIR)
list(TRANSFORM _terminal_engine_sources PREPEND ${_terminal_engine_dir}/)
add_executable(fuzz_terminal ${CMAKE_CURRENT_LIST_DIR}/terminal_fuzzer.cpp ${_terminal_engine_sources})
target_include_directories(fuzz_terminal PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/terminal)
target_compile_options(fuzz_terminal PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_terminal PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_libraries(fuzz_terminal PRIVATE PkgConfig::UTF8PROC corvane_warnings)
set_target_properties(fuzz_terminal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} AUTOMOC OFF)
