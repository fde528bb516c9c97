# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The server's own paths: its facts, its separator, Managed Instance refused,
# its folders listed, on both routes.
orvandel_add_test(NAME integration_server_paths LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_paths_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
