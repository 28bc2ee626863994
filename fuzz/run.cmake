# The import run's fuzz target. POSIX only: it lays out its trees through the
# POSIX drive mapping.
if(NOT WIN32)
  kolva_add_fuzz(run ${CMAKE_CURRENT_LIST_DIR}/run_target.cpp kolva_testing)
endif()
