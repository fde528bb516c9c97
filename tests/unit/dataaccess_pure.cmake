# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The data link format, connection strings and the ODBC target: no server, no driver.
orvandel_add_test(NAME unit_datalink_format LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datalink_format_test.cpp
  LIBS orvandel_core)
orvandel_add_test(NAME unit_connection_properties LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_properties_test.cpp
  LIBS orvandel_core)
orvandel_add_test(NAME unit_odbc_target LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/odbc_target_test.cpp
  LIBS orvandel_core)
orvandel_add_test(NAME unit_datalink_model LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datalink_model_test.cpp
  LIBS orvandel_core)
orvandel_add_test(NAME unit_text_list LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_list_test.cpp
  LIBS orvandel_core)
orvandel_add_test(NAME unit_command_text LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_text_test.cpp
  LIBS orvandel_core)
