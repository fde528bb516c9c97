# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# A backup batch's turns with a verify and a clean-up, and each database's
# outcome from them; no server.
orvandel_add_test(NAME unit_backup_options_turns LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup_options_turns_test.cpp
  LIBS orvandel_core)
