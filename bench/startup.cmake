# Start-up: exec -> first paint reached the X server, the CPU until then and
# the memory once idle, of the program beside a reference window that shows
# the same widgets, texts and fonts, each started as a process of its own on
# an Xvfb server.
add_executable(reference_window ${CMAKE_CURRENT_LIST_DIR}/reference_window.cpp)
target_link_libraries(reference_window PRIVATE Qt6::Widgets)
target_include_directories(reference_window PRIVATE ${ORVANDEL_CONFIG_DIR})
find_library(ORVANDEL_XCB_LIBRARY xcb)
find_library(ORVANDEL_XCB_DAMAGE_LIBRARY xcb-damage)
if(ORVANDEL_XCB_LIBRARY AND ORVANDEL_XCB_DAMAGE_LIBRARY AND TARGET Orvandel)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE ${ORVANDEL_XCB_DAMAGE_LIBRARY} ${ORVANDEL_XCB_LIBRARY}
                        benchmark::benchmark)
  target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(startup_bench PRIVATE
    ORVANDEL_PROGRAM="$<TARGET_FILE:Orvandel>"
    ORVANDEL_REFERENCE_WINDOW="$<TARGET_FILE:reference_window>")
  add_dependencies(startup_bench Orvandel reference_window)
endif()
