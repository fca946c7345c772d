korvane_test(arcade_romset_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/romset_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/romset_loader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/romset_gather_test.cpp
  LIBS korvane_romset PkgConfig::LIBZIP ZLIB::ZLIB)
