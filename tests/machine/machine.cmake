korvane_test(machine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sha1_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/state_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fnv_test.cpp
  LIBS korvane_machine)
