# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The browser over folders another machine lists.
orvandel_add_test(NAME gui_folder_browser LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folder_browser_test.cpp
  LIBS orvandel_ui)
