# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The query component through the real FreeTDS driver against the TDS test server.
orvandel_add_test(NAME integration_query LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
