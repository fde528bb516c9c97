# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Names a reader could alter, through both routes, from the window and from
# orvandel-cli: each sent exactly or refused; and a table of names sent whole.
orvandel_add_test(NAME integration_names LABEL integration GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_test.cpp
  LIBS orvandel_ui orvandel_tds_test_server)
add_dependencies(integration_names orvandel-cli)
target_compile_definitions(integration_names PRIVATE ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
