tovana_test(NAME assistant_bridge_discovery_tests LABELS assistant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_discovery_test.cpp
  LIBS tovana_native_auth)
target_include_directories(assistant_bridge_discovery_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)

tovana_test(NAME assistant_bridge_client_tests LABELS assistant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_client_test.cpp
  LIBS tovana_native_auth tovana_standin tovana_standin_editor)
target_include_directories(assistant_bridge_client_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)
target_compile_definitions(assistant_bridge_client_tests PRIVATE
  TOVANA_STANDIN_EDITOR="$<TARGET_FILE:tovana-standin-editor>")
add_dependencies(assistant_bridge_client_tests tovana-standin-editor)

tovana_test(NAME assistant_bridge_exchange_tests LABELS assistant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_exchange_test.cpp
  LIBS tovana_native_auth tovana_standin tovana_standin_editor)
target_include_directories(assistant_bridge_exchange_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)
