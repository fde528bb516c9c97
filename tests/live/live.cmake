# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Runs against a real server only when ORVANDEL_TEST_UDL names one; skips
# otherwise. With 1,200 databases made on each route a run takes long.
orvandel_add_test(NAME live_server LABEL live TIMEOUT 10800
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_test.cpp
  LIBS orvandel_core)
set_tests_properties(live_server PROPERTIES SKIP_REGULAR_EXPRESSION "no SQL Server named: ORVANDEL_TEST_UDL is not set")
