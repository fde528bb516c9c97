# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The database listing through the query component and through a bare ODBC
# fetch loop, against the TDS test server (built with the tests).
if(TARGET orvandel_tds_test_server)
  add_executable(listing_bench ${CMAKE_CURRENT_LIST_DIR}/listing_bench.cpp)
  target_link_libraries(listing_bench PRIVATE orvandel_core orvandel_tds_test_server benchmark::benchmark)
endif()
