# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# What orvandel-cli takes in and gives out that an operator meets: globs over
# code points, names compared as the server does, job files and data link
# files that cannot hold a run, signals, escaped server text, output errors.
orvandel_add_test(NAME unit_cli_input LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_input_test.cpp
  LIBS orvandel_cli)
