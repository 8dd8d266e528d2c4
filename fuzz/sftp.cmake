# SFTP reply decoder fuzzer: scripts/fuzz sftp SECONDS. The wire-format sources are compiled
# into the target itself so that they carry the fuzzer's coverage instrumentation.
add_executable(fuzz_sftp ${CMAKE_CURRENT_LIST_DIR}/sftp_fuzzer.cpp ${CMAKE_SOURCE_DIR}/src/ssh/sftp_protocol.cpp)
target_include_directories(fuzz_sftp PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(fuzz_sftp PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_sftp PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_libraries(fuzz_sftp PRIVATE Qt6::Core corvane_warnings)
set_target_properties(fuzz_sftp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} AUTOMOC OFF)
