korvane_test(audio_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mixer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/post_test.cpp
  LIBS korvane_audio)
