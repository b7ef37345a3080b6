# Installing app packages: the helper runner, publisher checks, tree hash,
# atomic replacement, archive rules and the installer.
tovana_test(NAME packages_runner_tests LABELS packages
  SOURCES runner_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

tovana_test(NAME packages_publisher_tests LABELS packages
  SOURCES publisher_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)
