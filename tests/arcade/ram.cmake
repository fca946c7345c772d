korvane_test(korvane_ram_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korvane_ram_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korvane_presence_test.cpp
  LIBS korvane_arcade_ram)
