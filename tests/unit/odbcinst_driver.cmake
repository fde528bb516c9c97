# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Its own executable: unixODBC reads ODBCSYSINI once per process and keeps
# what it read of each section for a while, so the files these tests write
# must be the first the process asks about.
if(UNIX AND NOT APPLE)
  orvandel_add_test(NAME unit_odbcinst_driver LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/odbcinst_driver_test.cpp
    LIBS orvandel_core)
endif()
