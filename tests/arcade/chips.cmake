korvane_test(arcade_chips_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ay8910_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eeprom_93c46_test.cpp
  LIBS korvane_arcade_chips)
