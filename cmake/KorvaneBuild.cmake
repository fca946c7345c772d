# Project-wide compile settings. Our own targets call korvane_defaults();
# third-party code never sees -Werror.

if(KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(korvane_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat-security -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# korvane_library(NAME SOURCES... [LIBS ...])
function(korvane_library name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  korvane_defaults(${name})
  if(K_LIBS)
    target_link_libraries(${name} PUBLIC ${K_LIBS})
  endif()
endfunction()

# korvane_fuzz_target(NAME...): libFuzzer binaries and their seed runners;
# the target fuzz_targets builds them all and nothing else.
function(korvane_fuzz_target)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${ARGN})
endfunction()
