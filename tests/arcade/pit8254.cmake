korvane_test(pit8254_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pit8254_test.cpp
  LIBS korvane_pit8254)
