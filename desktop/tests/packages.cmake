tovana_test(NAME packages_bundle_tests LABELS packages
  SOURCES mach_o_test.cpp info_plist_test.cpp bundle_test.cpp platform_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)
