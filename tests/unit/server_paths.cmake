# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The server's facts, its separator in this run's files, and its folders' paths; no server.
orvandel_add_test(NAME unit_server_paths LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_paths_test.cpp
  LIBS orvandel_core)
