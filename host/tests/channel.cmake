tovana_test(NAME shell_channel_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
  LIBS tovana_host)
