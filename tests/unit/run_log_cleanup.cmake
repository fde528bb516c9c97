# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The run logs' clean-up: only its own logs, by their age in UTC, never
# through a symlink.
orvandel_add_test(NAME unit_run_log_cleanup LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_log_cleanup_test.cpp
  LIBS orvandel_core)
