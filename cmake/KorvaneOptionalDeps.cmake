# SDL3, libtcc and rcheevos come from scripts/setup.sh's prefix (SDL3 may also be
# the system's); the libcurl headers from Debian. A missing one switches off the
# parts and tests that need it, unless KORVANE_REQUIRE_ALL_DEPS is ON.
#
# Provides, when found:
#   SDL3::SDL3        SDL 3.2 or later
#   korvane_libtcc    INTERFACE: libtcc.h and KORVANE_LIBTCC_PATH, the libtcc.so copied
#                     next to the executables (the library is loaded at run time, never linked)
#   korvane_rcheevos  static rcheevos with rc_client and hashing
#   korvane_curl      INTERFACE: the libcurl headers (libcurl.so.4 is loaded at run time)

set(KORVANE_BIN_DIR "${CMAKE_BINARY_DIR}/bin")

function(korvane_dep_missing name why)
  if(KORVANE_REQUIRE_ALL_DEPS)
    message(FATAL_ERROR "${name}: ${why}. Run scripts/setup.sh "
      "(prefix KORVANE_DEPS_PREFIX=${KORVANE_DEPS_PREFIX}).")
  endif()
  message(STATUS "${name}: ${why}; the parts that need it are skipped")
endfunction()

# SDL3
find_package(SDL3 3.2 CONFIG QUIET)
if(SDL3_FOUND AND TARGET SDL3::SDL3)
  message(STATUS "SDL3 ${SDL3_VERSION}: ${SDL3_DIR}")
else()
  korvane_dep_missing(SDL3 "no SDL3 3.2 or later found")
endif()

# libtcc: only the patched build in the prefix will do. Debian's libtcc.a is not
# position-independent and declares the two-argument tcc_relocate.
find_library(KORVANE_LIBTCC_LIBRARY NAMES libtcc.so
  PATHS "${KORVANE_DEPS_PREFIX}/lib" NO_DEFAULT_PATH NO_CACHE)
find_path(KORVANE_LIBTCC_INCLUDE_DIR libtcc.h
  PATHS "${KORVANE_DEPS_PREFIX}/include" NO_DEFAULT_PATH NO_CACHE)
if(KORVANE_LIBTCC_LIBRARY AND KORVANE_LIBTCC_INCLUDE_DIR)
  file(STRINGS "${KORVANE_LIBTCC_INCLUDE_DIR}/libtcc.h" _korvane_tcc_relocate
    REGEX "int tcc_relocate\\(TCCState \\*s1\\);")
  if(_korvane_tcc_relocate)
    set(KORVANE_LIBTCC_PATH "${KORVANE_BIN_DIR}/libtcc.so")
    add_custom_command(OUTPUT "${KORVANE_LIBTCC_PATH}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${KORVANE_BIN_DIR}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KORVANE_LIBTCC_LIBRARY}" "${KORVANE_LIBTCC_PATH}"
      DEPENDS "${KORVANE_LIBTCC_LIBRARY}"
      COMMENT "Copying libtcc.so next to the executables")
    add_custom_target(korvane_libtcc_copy ALL DEPENDS "${KORVANE_LIBTCC_PATH}")
    add_library(korvane_libtcc INTERFACE)
    target_include_directories(korvane_libtcc SYSTEM INTERFACE "${KORVANE_LIBTCC_INCLUDE_DIR}")
    target_compile_definitions(korvane_libtcc INTERFACE KORVANE_LIBTCC_PATH="${KORVANE_LIBTCC_PATH}")
    target_link_libraries(korvane_libtcc INTERFACE ${CMAKE_DL_LIBS})
    # Followed by everything that links korvane_libtcc, so the copy is in place before it runs.
    add_dependencies(korvane_libtcc korvane_libtcc_copy)
    message(STATUS "libtcc: ${KORVANE_LIBTCC_LIBRARY}")
  else()
    korvane_dep_missing(libtcc "${KORVANE_LIBTCC_INCLUDE_DIR}/libtcc.h lacks the one-argument tcc_relocate")
  endif()
else()
  korvane_dep_missing(libtcc "no libtcc.so and libtcc.h in ${KORVANE_DEPS_PREFIX}")
endif()

# rcheevos
find_library(KORVANE_RCHEEVOS_LIBRARY NAMES librcheevos.a
  PATHS "${KORVANE_DEPS_PREFIX}/lib" NO_DEFAULT_PATH NO_CACHE)
find_path(KORVANE_RCHEEVOS_INCLUDE_DIR rc_client.h
  PATHS "${KORVANE_DEPS_PREFIX}/include/rcheevos" NO_DEFAULT_PATH NO_CACHE)
if(KORVANE_RCHEEVOS_LIBRARY AND KORVANE_RCHEEVOS_INCLUDE_DIR)
  add_library(korvane_rcheevos STATIC IMPORTED GLOBAL)
  set_target_properties(korvane_rcheevos PROPERTIES
    IMPORTED_LOCATION "${KORVANE_RCHEEVOS_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KORVANE_RCHEEVOS_INCLUDE_DIR}"
    # Must match how setup.sh compiled it: the headers declare the hashing calls only then.
    INTERFACE_COMPILE_DEFINITIONS "RC_DISABLE_LUA;RC_CLIENT_SUPPORTS_HASH"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;m")
  message(STATUS "rcheevos: ${KORVANE_RCHEEVOS_LIBRARY}")
else()
  korvane_dep_missing(rcheevos "no librcheevos.a and rc_client.h in ${KORVANE_DEPS_PREFIX}")
endif()

# libcurl headers
find_path(KORVANE_CURL_INCLUDE_DIR curl/curl.h NO_CACHE)
if(KORVANE_CURL_INCLUDE_DIR)
  add_library(korvane_curl INTERFACE)
  target_include_directories(korvane_curl SYSTEM INTERFACE "${KORVANE_CURL_INCLUDE_DIR}")
  target_link_libraries(korvane_curl INTERFACE ${CMAKE_DL_LIBS})
  message(STATUS "libcurl headers: ${KORVANE_CURL_INCLUDE_DIR}")
else()
  korvane_dep_missing(libcurl "no curl/curl.h (libcurl4-openssl-dev)")
endif()
