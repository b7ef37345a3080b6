tovana_test(NAME fontpack_host_page_buffer_tests LABELS fontpack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_buffer_test.cpp
  LIBS tovana_host)
