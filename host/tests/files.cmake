tovana_test(NAME packages_host_files_tests LABELS packages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS tovana_host)
