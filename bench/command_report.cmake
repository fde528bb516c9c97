# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The client's share of the records read after each command: the query's text
# and the join of its rows with the checked databases, up to 32,767 of them.
add_executable(command_report_bench ${CMAKE_CURRENT_LIST_DIR}/command_report_bench.cpp)
target_link_libraries(command_report_bench PRIVATE orvandel_core benchmark::benchmark)
