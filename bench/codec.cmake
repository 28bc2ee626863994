# Codec throughput: production against the step-by-step oracle of the tests.
add_executable(codec_bench
  ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/codec/reference_lzss.cpp
)
target_include_directories(codec_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(codec_bench PRIVATE kolva_codec benchmark::benchmark benchmark::benchmark_main)
