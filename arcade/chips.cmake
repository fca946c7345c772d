korvane_library(korvane_arcade_chips
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ay8910.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eeprom_93c46.cpp
  LIBS korvane_machine)
