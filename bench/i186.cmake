korvane_bench(korvane_i186_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/i186_bench.cpp
  LIBS korvane_i186_periph korvane_i186)
