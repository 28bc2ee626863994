# The whole import's messages per second against the floor of a posting (its
# least writes, files kept open), interleaved in one process: a plain main()
# that prints a table. --quick is a smoke run of a few messages.
add_executable(import_bench ${CMAKE_CURRENT_LIST_DIR}/import_bench.cpp)
target_link_libraries(import_bench PRIVATE kolva_run kolva_testing)
