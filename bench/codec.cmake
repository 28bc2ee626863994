# Codec throughput: production against the step-by-step oracle of the tests.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE kolva_codec kolva_testing benchmark::benchmark
                      benchmark::benchmark_main)
