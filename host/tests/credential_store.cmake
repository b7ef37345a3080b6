# The credential stores share one suite: the in-memory store in every run,
# the Secret Service store against a private gnome-keyring.
tovana_test(NAME signin_credential_store_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credential_store_memory_test.cpp
  LIBS tovana_host)
tovana_test(NAME signin_keyring_tests LABELS signin keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credential_store_keyring_test.cpp
  LIBS tovana_host PkgConfig::LIBSECRET)
