# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# How the ODBC layer hands a batch's text to the driver; a recording driver, no server.
orvandel_add_test(NAME unit_batch_text LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_text_test.cpp
  LIBS orvandel_core)
