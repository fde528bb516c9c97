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
# The window's designed place on a desktop screen, and on a 192-DPI screen
# where the doubled place would lie partly off it (1600 pixels wide, 800 as
# the window measures them).
set(_screens ${CMAKE_CURRENT_LIST_DIR}/../support/screens)
set_property(TEST gui_window APPEND PROPERTY ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen:configfile=${_screens}/desktop-96dpi.json")
add_test(NAME gui_window_192dpi COMMAND gui_window
  --gtest_filter=WindowTest.OpensAtItsDesignedPlaceOrTheLeastMoveThatFits:CheckListTest.EachCheckBoxIsWholeInsideItsRow:CheckListTest.TheMenuKeyOpensTheContextMenuAtTheCurrentItem)
set_tests_properties(gui_window_192dpi PROPERTIES LABELS gui TIMEOUT 120
  ENVIRONMENT "${ORVANDEL_TEST_ENV};QT_QPA_PLATFORM=offscreen:configfile=${_screens}/laptop-192dpi.json")
# The boxes and the table on the same 192-DPI screen.
add_test(NAME gui_message_boxes_192dpi COMMAND gui_message_boxes
  --gtest_filter=MessageBoxTest.ABoxOfThirtyFailuresStaysOnTheScreen:OutcomeTable.*)
set_tests_properties(gui_message_boxes_192dpi PROPERTIES LABELS gui TIMEOUT 120
  ENVIRONMENT "${ORVANDEL_TEST_ENV};QT_QPA_PLATFORM=offscreen:configfile=${_screens}/laptop-192dpi.json")
