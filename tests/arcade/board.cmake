korvane_test(board_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/board_map_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_nvram_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_trial_test.cpp
  LIBS korvane_board)
