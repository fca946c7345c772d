# The 80186's on-chip peripherals; they work on the Cpu record of korvane_i186.
korvane_library(korvane_i186_periph
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/i186_periph.cpp
  LIBS $<$<TARGET_EXISTS:korvane_i186>:korvane_i186>)
