# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Its own executable: the installed translation stays for the life of the process.
orvandel_add_test(NAME gui_qt_translations LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_translations_test.cpp
  LIBS orvandel_ui)
