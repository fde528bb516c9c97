# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Its own executable: it replaces the process's font configuration.
if(UNIX AND NOT APPLE)
  orvandel_add_test(NAME unit_font_config LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_config_test.cpp
    LIBS orvandel_ui Fontconfig::Fontconfig)
endif()
