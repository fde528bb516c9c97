# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's output for logs and the journal: progress off a terminal on
# a fake clock, journald's priorities, --quiet's text, the run logs.
orvandel_add_test(NAME unit_cli_output LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_output_test.cpp
  LIBS orvandel_cli)
