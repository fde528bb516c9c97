# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli as an operator leaves it running: every signal a cancel, closed
# and full outputs, job files and data link files that are not plain files,
# names compared as the server does, the batch printed from a listing.
orvandel_add_test(NAME integration_cli_signals LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_signals_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
add_dependencies(integration_cli_signals orvandel-cli)
target_compile_definitions(integration_cli_signals PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
