# What the DOS paths of one message cost to look up and open, afresh and
# through the run's PathCache, on a tree spelt as DOS spells it and on one
# spelt in lower case.
if(NOT WIN32)
  add_executable(paths_bench ${CMAKE_CURRENT_LIST_DIR}/paths_bench.cpp)
  target_link_libraries(paths_bench PRIVATE kolva_platform kolva_testing benchmark::benchmark
                        benchmark::benchmark_main)
endif()
