# The per-instruction Z80 suite through korvane-cputest; every file must pass
# apart from the listed deviations. About 35 s under the sanitizers (JSON
# parsing dominates), which the parallel run absorbs.
if(EXISTS "${KORVANE_TESTDATA}/z80")
  add_test(NAME cputest_z80 COMMAND korvane-cputest --cpu z80 "${KORVANE_TESTDATA}/z80")
else()
  message(STATUS "Z80 test data not found in ${KORVANE_TESTDATA}/z80: cputest_z80 skipped")
endif()
