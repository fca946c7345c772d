korvane_bench(korvane_z80_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/z80_bench.cpp LIBS korvane_z80)
