# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME integration_long_work LABEL integration GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/long_work_test.cpp
  LIBS orvandel_ui orvandel_tds_test_server)
