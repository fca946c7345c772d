korvane_library(korvane_leland_sound
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/leland_sound.cpp
  LIBS korvane_i186_periph korvane_i186 korvane_pit8254 korvane_audio korvane_machine)
