korvane_bench(romset_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/romset_bench.cpp
  LIBS korvane_romset PkgConfig::LIBZIP ZLIB::ZLIB)
