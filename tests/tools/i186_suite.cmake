# The per-instruction 8086 suite through korvane-cputest on the 80186 core;
# every file must pass apart from the listed deviations. About 45 s under the
# sanitizers (JSON parsing dominates), which the parallel run absorbs.
if(EXISTS "${KORVANE_TESTDATA}/8086")
  add_test(NAME cputest_i186 COMMAND korvane-cputest --cpu i186 "${KORVANE_TESTDATA}/8086")
else()
  message(STATUS "8086 test data not found in ${KORVANE_TESTDATA}/8086: cputest_i186 skipped")
endif()
