korvane_test(korvane_i186_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/i186_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i186_step_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i186_bus_test.cpp
  LIBS korvane_i186)
