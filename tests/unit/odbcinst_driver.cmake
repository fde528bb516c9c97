# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Its own executable: unixODBC keeps what it read of odbcinst.ini for a while,
# so the file this test writes must be the first the process asks about.
if(UNIX AND NOT APPLE)
  orvandel_add_test(NAME unit_odbcinst_driver LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/odbcinst_driver_test.cpp
    LIBS orvandel_core)
endif()
