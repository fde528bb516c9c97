# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli as a whole process: its listing beside tsql's, and a backup
# batch of 400,000 server messages beside a bare db-lib loop that drains the
# same stream, against the TDS test server in a child process.
if(TARGET orvandel_tds_test_server)
  find_library(ORVANDEL_SYBDB_LIBRARY sybdb REQUIRED)
  add_executable(cli_bench ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp)
  target_link_libraries(cli_bench PRIVATE orvandel_core orvandel_tds_test_server benchmark::benchmark
                        ${ORVANDEL_SYBDB_LIBRARY})
  add_dependencies(cli_bench orvandel-cli)
  target_compile_definitions(cli_bench PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
endif()
