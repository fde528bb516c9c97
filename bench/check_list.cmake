# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# 全部选中 and 全部取消 over the 32,767 databases of a whole instance.
add_executable(check_list_bench ${CMAKE_CURRENT_LIST_DIR}/check_list_bench.cpp)
target_link_libraries(check_list_bench PRIVATE orvandel_ui benchmark::benchmark)
