# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME unit_platform_rules LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_rules_test.cpp
  LIBS orvandel_ui)
# The include rules are read from the sources themselves.
target_compile_definitions(unit_platform_rules PRIVATE ORVANDEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
