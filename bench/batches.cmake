# Building the maintenance batches for up to every database of an instance:
# time and peak memory (malloc is counted by alloc_meter.cpp).
add_executable(batch_bench ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/alloc_meter.cpp)
target_link_libraries(batch_bench PRIVATE orvandel_core benchmark::benchmark)
