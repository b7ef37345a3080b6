tovana_test(NAME shell_crypto_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
  LIBS tovana_host)
