# The import run's fuzz target. POSIX only: it lays out its trees through the
# POSIX drive mapping.
if(NOT WIN32)
  kolva_add_fuzz(run ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.cpp kolva_run kolva_testing)
endif()
