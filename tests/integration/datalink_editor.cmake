# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The data link editor's test connection through the query component, the
# FreeTDS driver and the TDS test server.
orvandel_add_test(NAME integration_datalink_editor LABEL integration GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datalink_editor_test.cpp
  LIBS orvandel_datalink orvandel_tds_test_server)
