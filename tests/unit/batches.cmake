# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME unit_batches LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batches_test.cpp
  LIBS orvandel_core)
