# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME unit_batch_progress LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_progress_test.cpp
  LIBS orvandel_core)
