# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's run of a backup with options against the instance model, on
# both routes: the status and the outcome as text and JSON.
orvandel_add_test(NAME integration_cli_backup_options LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_backup_options_test.cpp
  LIBS orvandel_cli orvandel_core orvandel_tds_test_server)
