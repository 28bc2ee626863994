# Codec fuzz targets. Here they are linked with the replay main so that CTest
# runs the stored corpus with any compiler; fuzz/run.sh builds the same
# sources with libFuzzer under clang.
foreach(target lzss_expand lzss_roundtrip)
  add_executable(${target}_replay
    ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp
    ${PROJECT_SOURCE_DIR}/tests/codec/reference_lzss.cpp
  )
  target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target}_replay PRIVATE kolva_codec)
  if(KOLVA_TESTS)
    add_test(NAME ${target}_corpus
             COMMAND ${target}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
    set_tests_properties(${target}_corpus PROPERTIES LABELS unit)
  endif()
endforeach()
