tovana_test(NAME assistant_bridge_discovery_tests LABELS assistant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_discovery_test.cpp
  LIBS tovana_native_auth)
target_include_directories(assistant_bridge_discovery_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)
