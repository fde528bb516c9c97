# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The query component through the real FreeTDS driver against the TDS test server.
orvandel_add_test(NAME integration_query LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_test.cpp
  LIBS orvandel_core orvandel_tds_test_server)

# A library that links the driver manager and has no ODBC function of its own,
# named as a data source's driver by the tests above.
add_library(orvandel_manager_linked MODULE ${CMAKE_CURRENT_LIST_DIR}/manager_linked_library.cpp)
target_link_libraries(orvandel_manager_linked PRIVATE ODBC::ODBC)
add_dependencies(integration_query orvandel_manager_linked)
target_compile_definitions(integration_query PRIVATE
  ORVANDEL_MANAGER_LINKED_LIBRARY="$<TARGET_FILE:orvandel_manager_linked>")

# Its own program: it replaces getaddrinfo for the libraries it loads, so
# the symbol is exported for db-lib, which the program opens at run time.
orvandel_add_test(NAME integration_name_lookup LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/name_lookup_test.cpp
  LIBS orvandel_core ${CMAKE_DL_LIBS})
target_link_options(integration_name_lookup PRIVATE "LINKER:--export-dynamic-symbol=getaddrinfo")
