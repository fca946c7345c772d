korvane_library(korvane_board
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korvane_machine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korvane_video.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korvane_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korvane_trial.cpp
  LIBS korvane_machine korvane_z80 korvane_romset korvane_arcade_chips korvane_leland_sound korvane_audio)
