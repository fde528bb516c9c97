# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The commands against a model of a whole instance, on both routes.
orvandel_add_test(NAME integration_instance LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)
