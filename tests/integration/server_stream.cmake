# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The server's messages as one ordered stream, each database's turn and its
# outcome, on both routes; the time-outs and the cancel that hold for a command.
orvandel_add_test(NAME integration_server_stream LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_stream_test.cpp
  LIBS orvandel_cli orvandel_core orvandel_tds_test_server)
