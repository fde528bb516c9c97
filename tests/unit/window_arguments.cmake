# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The windowed programs' command lines and their display, read before Qt is.
orvandel_add_test(NAME unit_window_arguments LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_arguments_test.cpp
  LIBS orvandel_ui)
