tovana_test(NAME assistant_standin_editor_tests LABELS assistant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_test.cpp
  LIBS tovana_standin_editor tovana_host)
