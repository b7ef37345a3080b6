# The credential stores share one suite: the in-memory store in every run,
# the Secret Service store against a private gnome-keyring. The repeated
# calls' test makes 2,400 calls, each a few D-Bus round trips: a minute on
# a busy machine.
tovana_test(NAME signin_credential_store_tests LABELS signin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credential_store_memory_test.cpp
  LIBS tovana_host)
tovana_test(NAME signin_keyring_tests LABELS signin keyring TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credential_store_keyring_test.cpp
  LIBS tovana_host PkgConfig::LIBSECRET)
