# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# The build's texts pass through config/orvandel_config.h.in byte for byte. Two
# headers are made here by the build's own function: one with the Windows
# defaults, one with texts that a compile definition or a careless escape would
# break. Each value is also written out raw, for the test to compare against.
set(_bt_dir ${CMAKE_CURRENT_BINARY_DIR}/build_texts)
function(_orvandel_test_build_texts set_name)
  foreach(name IN ITEMS VERSION DATALINK_FILE MAKER_URL SPONSOR_URL FREETDS_FALLBACK)
    file(WRITE ${_bt_dir}/${set_name}/expected/${name} "${ORVANDEL_${name}}")
  endforeach()
  orvandel_write_build_texts(${_bt_dir}/${set_name}/orvandel_config.h)
endfunction()

block()
  set(ORVANDEL_VERSION "0.1.0")
  set(ORVANDEL_DATALINK_FILE [[C:\Program Files (x86)\Internet Explorer\MSSQL.udl]])
  set(ORVANDEL_MAKER_URL "orvandel.example")
  set(ORVANDEL_SPONSOR_URL "https://orvandel.example/sponsor")
  set(ORVANDEL_FREETDS_FALLBACK "")
  _orvandel_test_build_texts(windows)
endblock()

block()
  set(ORVANDEL_VERSION [[1.2.3-"beta"\n]])
  set(ORVANDEL_DATALINK_FILE [[\\服务器\共享 目录\Ünïcødé\x41\MSSQL.udl]])
  set(ORVANDEL_MAKER_URL "tab\there ??/ trigraph")
  set(ORVANDEL_SPONSOR_URL [[https://orvandel.example/赞助?a=1;b="2"&c=\u0041]])
  set(ORVANDEL_FREETDS_FALLBACK "/opt/free tds/lib;odbc/libtdsodbc.so")
  _orvandel_test_build_texts(odd)
endblock()

orvandel_add_test(NAME unit_build_texts LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_texts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/build_texts_windows.cpp
          ${CMAKE_CURRENT_LIST_DIR}/build_texts_odd.cpp
  LIBS orvandel_core)
target_include_directories(unit_build_texts PRIVATE ${_bt_dir})
target_compile_definitions(unit_build_texts PRIVATE ORVANDEL_BUILD_TEXTS_DIR="${_bt_dir}")
