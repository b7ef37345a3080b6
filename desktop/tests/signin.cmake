# The hub's sign-in service against the stand-in sign-in server.
tovana_test(NAME signin_service_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_service_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(signin_service_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

tovana_test(NAME signin_service_keyring_tests LABELS signin keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_service_keyring_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(signin_service_keyring_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

# The stand-in sign-in server's user codes against the hub's check.
tovana_test(NAME signin_standin_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/standin_signin_test.cpp
  LIBS tovana_native_auth tovana_standin)
