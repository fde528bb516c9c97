# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's backup options: the command line, job files, and the verify
# and clean-up in the outcome's text and JSON.
orvandel_add_test(NAME unit_cli_backup_options LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_backup_options_test.cpp
  LIBS orvandel_cli)
