# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Runs against a real server only when ORVANDEL_TEST_UDL names one; skips otherwise.
orvandel_add_test(NAME live_server LABEL live TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_test.cpp
  LIBS orvandel_core)
set_tests_properties(live_server PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
