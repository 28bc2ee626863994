# What a message file costs by its size: its reading as the posting reads it,
# and its whole posting, for the first 40 KB of a file and for all 200 MB.
add_executable(message_bench ${CMAKE_CURRENT_LIST_DIR}/message_bench.cpp)
target_link_libraries(message_bench PRIVATE kolva_run kolva_testing benchmark::benchmark
                      benchmark::benchmark_main)
