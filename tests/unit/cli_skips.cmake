# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# What --all and --user-only leave out and why, the comparison a collation
# names, and where a data link file says its server is.
orvandel_add_test(NAME unit_cli_skips LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_skips_test.cpp
  LIBS orvandel_cli)
