tovana_test(NAME packages_host_utf8_tests LABELS packages fontpack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp
  LIBS tovana_host)
