# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
orvandel_add_test(NAME gui_window LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
  LIBS orvandel_ui)
orvandel_add_test(NAME gui_message_boxes LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_boxes_test.cpp
  LIBS orvandel_ui)
orvandel_add_test(NAME gui_background LABEL gui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/background_test.cpp
  LIBS orvandel_ui)
