# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Matching the server's records of a command with the checked databases; no server.
orvandel_add_test(NAME unit_command_report LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_report_test.cpp
  LIBS orvandel_core)
