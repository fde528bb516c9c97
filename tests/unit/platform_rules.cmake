# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME unit_platform_rules LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_rules_test.cpp
  LIBS orvandel_ui)
