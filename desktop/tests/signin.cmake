# The hub's sign-in service against the stand-in sign-in server.
tovana_test(NAME signin_service_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_service_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(signin_service_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

tovana_test(NAME signin_service_keyring_tests LABELS signin keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_service_keyring_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(signin_service_keyring_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

# The stand-in sign-in server's notice of each device sign-in and its user
# codes, against the hub's sign-in client and approval page opener.
tovana_test(NAME signin_standin_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/standin_signin_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(signin_standin_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

# The local world's stand-in program on the world's port, approved through
# the line it prints. The port is waited for (up to five minutes) when
# another build's run holds it.
if(TOVANA_WORLD STREQUAL "local")
  tovana_test(NAME signin_standin_program_tests LABELS signin TIMEOUT 600
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/standin_program_test.cpp
    LIBS tovana_desktop_core tovana_standin)
  target_include_directories(signin_standin_program_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)
  target_compile_definitions(signin_standin_program_tests PRIVATE
    TOVANA_STANDIN_PROGRAM="$<TARGET_FILE:tovana-standin>")
  add_dependencies(signin_standin_program_tests tovana-standin)
  tovana_world_port_lock(signin_standin_program_tests)
endif()
