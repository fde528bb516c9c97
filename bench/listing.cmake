# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The database listing through the query component, through a bare db-lib
# loop and through tsql, against the TDS test server (built with the tests)
# running in a child process.
if(TARGET orvandel_tds_test_server)
  find_library(ORVANDEL_SYBDB_LIBRARY sybdb REQUIRED)
  add_executable(listing_bench ${CMAKE_CURRENT_LIST_DIR}/listing_bench.cpp)
  target_link_libraries(listing_bench PRIVATE orvandel_core orvandel_tds_test_server benchmark::benchmark
                        ${ORVANDEL_SYBDB_LIBRARY})
endif()
