# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME unit_datalink_file LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datalink_file_test.cpp
  LIBS orvandel_core)
