# Start-up: exec -> window mapped, and memory once idle, of the program beside
# a bare window, each started as a process of its own on an Xvfb server.
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets)
find_library(ORVANDEL_XCB_LIBRARY xcb)
if(ORVANDEL_XCB_LIBRARY AND TARGET Orvandel)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE ${ORVANDEL_XCB_LIBRARY} benchmark::benchmark)
  target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(startup_bench PRIVATE
    ORVANDEL_PROGRAM="$<TARGET_FILE:Orvandel>"
    ORVANDEL_BARE_WINDOW="$<TARGET_FILE:bare_window>")
  add_dependencies(startup_bench Orvandel bare_window)
endif()
