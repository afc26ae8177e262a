# Cipher engine benchmarks, with OpenSSL's Blowfish-CBC (when present) as the opponent in the same
# process. OpenSSL is linked into this benchmark only.
add_executable(cipher_bench ${CMAKE_CURRENT_LIST_DIR}/cipher_bench.cpp)
target_link_libraries(cipher_bench PRIVATE qsh_cipher benchmark::benchmark benchmark::benchmark_main)
target_compile_options(cipher_bench PRIVATE ${QSH_WARNINGS})
find_package(OpenSSL QUIET)
if(OpenSSL_FOUND)
  target_link_libraries(cipher_bench PRIVATE OpenSSL::Crypto)
  target_compile_definitions(cipher_bench PRIVATE QSH_BENCH_OPENSSL OPENSSL_SUPPRESS_DEPRECATED)
endif()
