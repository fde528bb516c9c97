# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Texts fixed when the program is built reach the code through one configured
# header, each written as a C++ string literal. A compile definition cannot carry
# them: a Windows path's backslashes would start escape sequences there.

# orvandel_c_string(<out-var> <value>): <value> as the body of a C++ string literal.
# Backslashes, double quotes and question marks are escaped, line ends and tabs
# written as escapes; every
# other byte, UTF-8 included, stays as it is (the sources are compiled as UTF-8).
function(orvandel_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  # No "??" may start a trigraph where a compiler still reads them.
  string(REPLACE "?" "\\?" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# orvandel_write_build_texts(<header>): configures config/orvandel_config.h.in
# into <header> from the variables ORVANDEL_VERSION, ORVANDEL_DATALINK_FILE,
# ORVANDEL_MAKER_URL, ORVANDEL_SPONSOR_URL and ORVANDEL_FREETDS_FALLBACK as the
# caller's scope holds them. Values are read by name, never as list arguments,
# so a ";" in one arrives as it is.
function(orvandel_write_build_texts header)
  foreach(name IN ITEMS VERSION DATALINK_FILE MAKER_URL SPONSOR_URL FREETDS_FALLBACK)
    orvandel_c_string(ORVANDEL_${name}_LITERAL "${ORVANDEL_${name}}")
  endforeach()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../config/orvandel_config.h.in" "${header}" @ONLY)
endfunction()

# orvandel_xml_text(<out-var> <value>): <value> as XML character data.
function(orvandel_xml_text out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  string(REPLACE "\"" "&quot;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
