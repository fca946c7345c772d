# The semantics header as strict C99, and as the recompiler's compiler sees it
# (its own integer types, no system headers). Building these is the check.
add_library(korvane_z80_sem_c99 OBJECT ${CMAKE_CURRENT_LIST_DIR}/z80_sem_c99.c)
target_include_directories(korvane_z80_sem_c99 PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(korvane_z80_sem_c99 PRIVATE -std=c99 -pedantic -Wall -Wextra -Werror)
set_target_properties(korvane_z80_sem_c99 PROPERTIES C_EXTENSIONS OFF)

add_library(korvane_z80_sem_freestanding OBJECT ${CMAKE_CURRENT_LIST_DIR}/z80_sem_c99.c)
target_include_directories(korvane_z80_sem_freestanding PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(korvane_z80_sem_freestanding PRIVATE KORVANE_SEM_NO_STDINT)
target_compile_options(korvane_z80_sem_freestanding PRIVATE
  -std=c99 -pedantic -Wall -Wextra -Werror -nostdinc -ffreestanding)
set_target_properties(korvane_z80_sem_freestanding PROPERTIES C_EXTENSIONS OFF)

korvane_test(korvane_z80_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/z80_test.cpp ${CMAKE_CURRENT_LIST_DIR}/z80_sem_test.cpp
          $<TARGET_OBJECTS:korvane_z80_sem_c99>
  LIBS korvane_z80)

# The exercisers run tens of thousands of millions of T-states: too slow for
# the sanitizer build.
korvane_test(korvane_z80_zex_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/z80_zex_test.cpp
  LIBS korvane_z80
  LABELS slow)
