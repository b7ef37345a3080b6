tovana_test(NAME shell_https_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/https_test.cpp
  LIBS tovana_host tovana_standin)
