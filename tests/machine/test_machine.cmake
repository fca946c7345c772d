korvane_test(test_machine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_machine_test.cpp
  LIBS korvane_test_machine)
