korvane_library(korvane_romset
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/romset_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/romset_gather.cpp
    ${CMAKE_CURRENT_LIST_DIR}/romset.cpp
  LIBS korvane_machine PkgConfig::LIBZIP ZLIB::ZLIB)
