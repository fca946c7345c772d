korvane_bench(sound_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_bench.cpp
  LIBS korvane_leland_sound)
