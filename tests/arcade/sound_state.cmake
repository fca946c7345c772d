korvane_test(leland_sound_state_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/leland_sound_state_test.cpp
  LIBS korvane_leland_sound)
