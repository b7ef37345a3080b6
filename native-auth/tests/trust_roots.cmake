# The system's public roots behind an empty trust-root setting.
tovana_test(NAME signin_trust_roots_tests LABELS signin
  SOURCES trust_roots_test.cpp
  LIBS tovana_native_auth tovana_standin)
