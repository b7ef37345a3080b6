tovana_test(NAME shell_secure_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secure_test.cpp
  LIBS tovana_host)
