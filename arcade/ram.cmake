korvane_library(korvane_arcade_ram
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korvane_ram.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korvane_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korvane_presence.cpp
  LIBS korvane_machine)
