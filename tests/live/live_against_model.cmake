# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The live suite against the instance model behind the TDS test server, on
# both routes, and the instance held to what the suite must leave behind.
add_executable(live_against_model ${CMAKE_CURRENT_LIST_DIR}/live_against_model.cpp)
target_link_libraries(live_against_model PRIVATE orvandel_tds_test_server orvandel_core Qt6::Core)
add_test(NAME live_against_model COMMAND live_against_model $<TARGET_FILE:live_server>)
set_tests_properties(live_against_model PROPERTIES LABELS integration TIMEOUT 1200
  ENVIRONMENT "${ORVANDEL_TEST_ENV}")
