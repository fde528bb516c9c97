# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The data link editor's form, load and save, with a fake server.
orvandel_add_test(NAME gui_datalink_editor LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datalink_editor_test.cpp
  LIBS orvandel_datalink)
