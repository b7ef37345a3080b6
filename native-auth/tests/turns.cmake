tovana_test(NAME assistant_turn_records_tests LABELS assistant
  SOURCES turn_records_test.cpp turn_rules_test.cpp
  LIBS tovana_native_auth)
