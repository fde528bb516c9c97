# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The TDS test server proven with FreeTDS's tsql and pytds as subprocesses.
orvandel_add_test(NAME integration_tds_clients LABEL integration TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tds_server.cpp
  LIBS orvandel_tds_test_server Qt6::Core)
target_compile_definitions(integration_tds_clients PRIVATE
  ORVANDEL_TDS_PYTDS_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tds_server_pytds.py")
