# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Diagnostics of the ODBC layer and the environment's start-up failure; no server.
orvandel_add_test(NAME unit_odbc_diagnostics LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/odbc_diagnostics_test.cpp
  LIBS orvandel_core)
