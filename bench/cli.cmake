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
  add_executable(bare_list ${CMAKE_CURRENT_LIST_DIR}/bare_list.c)
  target_link_libraries(bare_list PRIVATE ${ORVANDEL_SYBDB_LIBRARY})
  # The same loop in a process that loads Qt Core, as orvandel-cli does, and
  # uses nothing of it: what loading the toolkit costs at start.
  add_executable(bare_list_qtcore ${CMAKE_CURRENT_LIST_DIR}/bare_list.c)
  target_link_libraries(bare_list_qtcore PRIVATE ${ORVANDEL_SYBDB_LIBRARY} "-Wl,--no-as-needed" Qt6::Core)
  add_dependencies(cli_bench orvandel-cli bare_list bare_list_qtcore)
  target_compile_definitions(cli_bench PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>"
                             ORVANDEL_BARE_LIST_PROGRAM="$<TARGET_FILE:bare_list>"
                             ORVANDEL_BARE_LIST_QTCORE_PROGRAM="$<TARGET_FILE:bare_list_qtcore>")
endif()
