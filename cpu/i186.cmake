# 80186 core. The on-chip peripherals (korvane_i186_periph) work on the same
# Cpu record and the core calls into them, so the two libraries link each other.
korvane_library(korvane_i186
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/i186.cpp ${CMAKE_CURRENT_LIST_DIR}/i186_ops.cpp
  LIBS korvane_machine $<$<TARGET_EXISTS:korvane_i186_periph>:korvane_i186_periph>)
# The handlers store a few flag fields each; packing them into vector stores
# costs more than it saves.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/i186_ops.cpp PROPERTIES COMPILE_OPTIONS "-fno-tree-slp-vectorize;-falign-functions=64")
