# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli against servers that say what they are: a Managed Instance
# refused, a Linux server's files, a file name made safe, on both routes.
orvandel_add_test(NAME integration_cli_paths LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_paths_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
add_dependencies(integration_cli_paths orvandel-cli)
target_compile_definitions(integration_cli_paths PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
