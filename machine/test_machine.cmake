korvane_library(korvane_test_machine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_machine.cpp
  LIBS korvane_machine korvane_board)
