korvane_library(korvane_audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/post.cpp
  LIBS korvane_machine)
