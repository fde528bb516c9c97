# The real window: click -> list filled, and the backup click, against the
# TDS test server in a child process (built with the tests).
if(TARGET orvandel_tds_test_server)
  add_executable(window_bench ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_link_libraries(window_bench PRIVATE orvandel_ui orvandel_tds_test_server benchmark::benchmark Qt6::Test)
endif()
