# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The database list as the commands take it: names, unreadable marks, checks.
orvandel_add_test(NAME unit_database_list LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_list_test.cpp
  LIBS orvandel_core)
