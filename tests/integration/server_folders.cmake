# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The window's folder browser over the server's own folders, on both routes.
orvandel_add_test(NAME integration_server_folders LABEL integration GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_folders_test.cpp
  LIBS orvandel_ui orvandel_tds_test_server)
