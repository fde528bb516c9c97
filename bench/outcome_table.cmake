# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# The per-database table behind 显示详情… for a whole instance: opening it and scrolling it.
add_executable(outcome_table_bench ${CMAKE_CURRENT_LIST_DIR}/outcome_table_bench.cpp)
target_link_libraries(outcome_table_bench PRIVATE orvandel_ui Qt6::Test benchmark::benchmark)
