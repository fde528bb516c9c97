# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's own units: its command line, job files, choice of databases,
# outcome in text and JSON, and progress lines.
orvandel_add_test(NAME unit_cli LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  LIBS orvandel_cli)
