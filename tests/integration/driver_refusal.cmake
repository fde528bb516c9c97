# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# A data link from anyone runs no code and has the driver write no file:
# through orvandel-cli and through the data link editor's test connection,
# against the TDS test server through the real FreeTDS driver.
if(UNIX AND NOT APPLE)
  add_library(orvandel_marker_library MODULE ${CMAKE_CURRENT_LIST_DIR}/marker_library.cpp)
  set_target_properties(orvandel_marker_library PROPERTIES OUTPUT_NAME marker)
  orvandel_add_test(NAME integration_driver_refusal LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_refusal_test.cpp
    LIBS orvandel_datalink orvandel_tds_test_server)
  add_dependencies(integration_driver_refusal orvandel_marker_library orvandel-cli)
  target_compile_definitions(integration_driver_refusal PRIVATE
    ORVANDEL_MARKER_LIBRARY="$<TARGET_FILE:orvandel_marker_library>"
    ORVANDEL_CLI_PROGRAM="$<TARGET_FILE:orvandel-cli>")
endif()
