korvane_bench(board_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_bench.cpp
  LIBS korvane_board)
