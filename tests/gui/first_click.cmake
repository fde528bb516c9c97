# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME gui_first_click LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/first_click_test.cpp
  LIBS orvandel_ui)
