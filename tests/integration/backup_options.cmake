# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The backup's options against a model of a whole instance, on both routes.
orvandel_add_test(NAME integration_backup_options LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup_options_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
