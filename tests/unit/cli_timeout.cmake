# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's time limit and exact names without a server: --timeout's
# forms, a run's cancel and its servers' own, the arguments' and job files' bytes.
orvandel_add_test(NAME unit_cli_timeout LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_timeout_test.cpp
  LIBS orvandel_cli)
