# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# What the server recorded of each command, shown beside the command's own box.
orvandel_add_test(NAME integration_outcome LABEL integration GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/outcome_test.cpp
  LIBS orvandel_ui orvandel_tds_test_server)
