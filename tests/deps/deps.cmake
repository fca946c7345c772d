# One smoke test per dependency: each proves the library really works here.
korvane_test(korvane_deps_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zlib_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/libzip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/png_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cjson_test.cpp
  LIBS ZLIB::ZLIB PkgConfig::LIBZIP PNG::PNG PkgConfig::CJSON)

if(TARGET korvane_curl)
  korvane_test(korvane_deps_curl_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/curl_test.cpp
    LIBS korvane_curl)
endif()

if(TARGET SDL3::SDL3)
  korvane_test(korvane_deps_sdl3_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdl3_test.cpp
    LIBS SDL3::SDL3)
endif()

if(TARGET korvane_libtcc)
  korvane_test(korvane_deps_libtcc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/libtcc_test.cpp
    LIBS korvane_libtcc)
endif()

if(TARGET korvane_rcheevos)
  korvane_test(korvane_deps_rcheevos_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rcheevos_test.cpp
    LIBS korvane_rcheevos)
endif()
