# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The window as a screen reader meets it: the program on an X server of its
# own with Qt's AT-SPI bridge on, read by Debian's python3 through pyatspi on
# a private session bus and accessibility bus.
add_executable(gui_screen_reader_host ${CMAKE_CURRENT_LIST_DIR}/screen_reader_host.cpp)
target_link_libraries(gui_screen_reader_host PRIVATE orvandel_ui orvandel_tds_test_server)
add_test(NAME gui_screen_reader
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/screen_reader_test.py $<TARGET_FILE:gui_screen_reader_host>)
# libxkbcommon-x11 reads its keymap names with strndup past their length
# (within what X sent): the strict string checks stop there, before any of ours.
set_tests_properties(gui_screen_reader PROPERTIES LABELS gui TIMEOUT 300
  ENVIRONMENT "${ORVANDEL_TEST_ENV};QT_QPA_PLATFORM=xcb;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
