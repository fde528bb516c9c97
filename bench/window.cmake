# The real window on an Xvfb server of its own: click -> list filled, and the
# backup click, against the TDS test server in a child process (built with
# the tests), beside tsql and a lean db-lib loop reading the same replies.
find_library(ORVANDEL_XCB_LIBRARY xcb)
find_library(ORVANDEL_XCB_DAMAGE_LIBRARY xcb-damage)
if(TARGET orvandel_tds_test_server AND ORVANDEL_XCB_LIBRARY AND ORVANDEL_XCB_DAMAGE_LIBRARY)
  find_library(ORVANDEL_SYBDB_LIBRARY sybdb REQUIRED)
  add_executable(lean_backup ${CMAKE_CURRENT_LIST_DIR}/lean_backup.c)
  target_link_libraries(lean_backup PRIVATE ${ORVANDEL_SYBDB_LIBRARY})
  add_executable(window_bench ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_link_libraries(window_bench PRIVATE orvandel_ui orvandel_tds_test_server benchmark::benchmark Qt6::Test
                        ${ORVANDEL_XCB_DAMAGE_LIBRARY} ${ORVANDEL_XCB_LIBRARY})
  target_compile_definitions(window_bench PRIVATE ORVANDEL_LEAN_BACKUP_PROGRAM="$<TARGET_FILE:lean_backup>")
  add_dependencies(window_bench lean_backup)
endif()
