# A watcher soak: bursts of message files dropped into the door of a real
# tree while the real kolva --watch runs; every message posted once, none
# lost, and the time from each file's last change to its posting.
add_executable(watch_soak ${CMAKE_CURRENT_LIST_DIR}/watch_soak.cpp
               ${PROJECT_SOURCE_DIR}/tests/watch/support.cpp)
target_include_directories(watch_soak PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(watch_soak PRIVATE kolva_sampletree kolva_bbsdata kolva_codec)
target_compile_definitions(watch_soak PRIVATE KOLVA_PROGRAM="$<TARGET_FILE:kolva>")
add_dependencies(watch_soak kolva)
