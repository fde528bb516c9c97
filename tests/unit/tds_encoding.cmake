# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The TDS test server's encoder, byte for byte against the protocol document.
orvandel_add_test(NAME unit_tds_encoding LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tds_encoding.cpp
  LIBS orvandel_tds_test_server)
