# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli against a model of a whole instance on both routes: what
# --all and --user-only leave out and why, names compared as the server's
# collation does, and the JSON document key by key.
orvandel_add_test(NAME integration_cli_skips LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_skips_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
add_dependencies(integration_cli_skips orvandel-cli)
target_compile_definitions(integration_cli_skips PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
