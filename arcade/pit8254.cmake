korvane_library(korvane_pit8254
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pit8254.cpp
  LIBS korvane_machine)
