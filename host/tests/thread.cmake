tovana_test(NAME shell_thread_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  LIBS tovana_host)
