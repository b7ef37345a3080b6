tovana_test(NAME shell_io_error_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_error_test.cpp
  LIBS tovana_host)
