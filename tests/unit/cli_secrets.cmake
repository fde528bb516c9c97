# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# orvandel-cli's password sources and its datalink command, without a server.
orvandel_add_test(NAME unit_cli_secrets LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_secrets_test.cpp
  LIBS orvandel_cli)
