tovana_test(NAME shell_json_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
  LIBS tovana_host)
