# Dependencies. zlib, libzip, libpng and cJSON come from Debian packages;
# SDL3, libtcc and rcheevos from scripts/setup.sh's prefix (KORVANE_DEPS_PREFIX).

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
find_package(Threads REQUIRED)

if(KORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

include(KorvaneOptionalDeps OPTIONAL)
