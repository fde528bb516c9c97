# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The private freetds.conf that makes FreeTDS check a server's certificate; no server, no driver.
orvandel_add_test(NAME unit_tls_config LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_config_test.cpp
  LIBS orvandel_core)
