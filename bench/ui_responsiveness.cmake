# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The UI thread's event-loop delay while a long batch streams messages.
if(TARGET orvandel_tds_test_server)
  add_executable(ui_responsiveness_bench ${CMAKE_CURRENT_LIST_DIR}/ui_responsiveness_bench.cpp)
  target_link_libraries(ui_responsiveness_bench PRIVATE orvandel_ui orvandel_tds_test_server benchmark::benchmark)
endif()
