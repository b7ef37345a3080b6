tovana_test(NAME signin_host_locks_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locks_test.cpp
  LIBS tovana_host)
