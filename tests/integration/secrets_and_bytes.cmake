# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Passwords and batch text through the real FreeTDS driver to the TDS test
# server, byte for byte.
orvandel_add_test(NAME integration_secrets_and_bytes LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secrets_and_bytes_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
