# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli as a process against the TDS test server through the real
# driver, and beside the window: the same batch for the same choice.
orvandel_add_test(NAME integration_cli LABEL integration GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  LIBS orvandel_ui orvandel_tds_test_server)
add_dependencies(integration_cli orvandel-cli)
target_compile_definitions(integration_cli PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
