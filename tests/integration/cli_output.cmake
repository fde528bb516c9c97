# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's output as cron, a log file and journald take it, on both
# routes: --quiet, progress off a terminal, priorities, the run log.
orvandel_add_test(NAME integration_cli_output LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_output_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
add_dependencies(integration_cli_output orvandel-cli)
target_compile_definitions(integration_cli_output PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
