# 80186 core. The on-chip peripherals (korvane_i186_periph) work on the same
# Cpu record and the core calls into them, so the two libraries link each other.
korvane_library(korvane_i186
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/i186.cpp ${CMAKE_CURRENT_LIST_DIR}/i186_ops.cpp
  LIBS korvane_machine $<$<TARGET_EXISTS:korvane_i186_periph>:korvane_i186_periph>)
