# A watcher soak: bursts of message files dropped into the door of a real
# tree while the real kolva --watch runs; every message posted once, none
# lost, and the time from each file's last change to its posting.
add_executable(watch_soak ${CMAKE_CURRENT_LIST_DIR}/watch_soak.cpp)
target_link_libraries(watch_soak PRIVATE kolva_testing)
target_compile_definitions(watch_soak PRIVATE KOLVA_PROGRAM="$<TARGET_FILE:kolva>")
add_dependencies(watch_soak kolva)
