korvane_test(korvane_i186_periph_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/i186_periph_timer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i186_periph_pic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i186_periph_dma_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i186_periph_block_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i186_periph_step_test.cpp
  LIBS korvane_i186_periph korvane_i186)
