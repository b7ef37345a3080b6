tovana_test(NAME packages_bundle_tests LABELS packages
  SOURCES mach_o_test.cpp info_plist_test.cpp bundle_test.cpp platform_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

tovana_test(NAME packages_release_tests LABELS packages
  SOURCES release_test.cpp feed_test.cpp refresh_test.cpp
  LIBS tovana_desktop_core tovana_standin tovana_bundle_fixtures)
target_compile_definitions(packages_release_tests PRIVATE
  TOVANA_WORLD_NAME="${TOVANA_WORLD}" TOVANA_WORLD_DIR="${TOVANA_WORLD_DIR}")
