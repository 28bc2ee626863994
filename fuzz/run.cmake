# The import run's fuzz target, linked with the replay main so that CTest runs
# its stored corpus with any compiler; fuzz/run.sh builds it with libFuzzer.
# POSIX only: it lays out its trees through the POSIX drive mapping.
if(NOT WIN32)
  add_executable(run_replay
    ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp
  )
  target_include_directories(run_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(run_replay PRIVATE kolva_run kolva_sampletree)
  if(KOLVA_TESTS)
    add_test(NAME run_corpus COMMAND run_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/run)
    set_tests_properties(run_corpus PROPERTIES LABELS unit)
  endif()
endif()
