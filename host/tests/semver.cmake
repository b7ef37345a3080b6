tovana_test(NAME shell_semver_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
  LIBS tovana_host)
