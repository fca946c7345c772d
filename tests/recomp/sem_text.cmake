korvane_test(korvane_recomp_sem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/z80_sem_text_test.cpp
  LIBS korvane_recomp_sem)

# Only with the project's libtcc (loaded at run time, never linked).
if(TARGET korvane_libtcc)
  korvane_test(korvane_recomp_sem_tcc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/z80_sem_tcc_test.cpp
    LIBS korvane_recomp_sem korvane_z80 korvane_libtcc)
endif()
