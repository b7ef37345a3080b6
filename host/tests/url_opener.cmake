tovana_test(NAME signin_host_url_opener_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_opener_test.cpp
  LIBS tovana_host)
