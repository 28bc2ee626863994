# Messages posted per second by the whole run, into a small and a large base.
add_executable(post_bench ${CMAKE_CURRENT_LIST_DIR}/post_bench.cpp)
target_link_libraries(post_bench PRIVATE kolva_run kolva_testing benchmark::benchmark
                      benchmark::benchmark_main)
