# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's time limit against a fleet with a silent server in it, each
# server's report as it ends, and names from the command line and job files
# sent exact.
orvandel_add_test(NAME integration_cli_timeout LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_timeout_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
add_dependencies(integration_cli_timeout orvandel-cli)
target_compile_definitions(integration_cli_timeout PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
