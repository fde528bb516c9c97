# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
# Reading large or crafted data links: the init-string parser and the .udl decoder.
add_executable(init_string_bench ${CMAKE_CURRENT_LIST_DIR}/init_string_bench.cpp)
target_link_libraries(init_string_bench PRIVATE orvandel_core benchmark::benchmark)
