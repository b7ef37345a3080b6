tovana_test(NAME packages_host_folders_tests LABELS packages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
  LIBS tovana_host)
