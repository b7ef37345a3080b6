tovana_test(NAME assistant_turn_records_tests LABELS assistant
  SOURCES turn_records_test.cpp turn_rules_test.cpp
  LIBS tovana_native_auth)

tovana_test(NAME assistant_turn_standin_tests LABELS assistant
  SOURCES turn_standin_test.cpp
  LIBS tovana_native_auth tovana_standin)

tovana_test(NAME assistant_turn_call_tests LABELS assistant TIMEOUT 300
  SOURCES turn_call_test.cpp
  LIBS tovana_native_auth tovana_standin)
