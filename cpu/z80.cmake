korvane_library(korvane_z80
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/z80.cpp ${CMAKE_CURRENT_LIST_DIR}/z80_tables.cpp)
