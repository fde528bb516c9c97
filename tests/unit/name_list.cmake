# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Names in the batches' "in" lists that could not reach the server intact.
orvandel_add_test(NAME unit_name_list LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/name_list_test.cpp
  LIBS orvandel_core)
