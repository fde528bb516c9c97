# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's login against the TDS test server on both routes: where the
# password comes from, readable secrets, the application name, and a data
# link file written by its datalink command.
orvandel_add_test(NAME integration_cli_login LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_login_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
add_dependencies(integration_cli_login orvandel-cli)
target_compile_definitions(integration_cli_login PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
