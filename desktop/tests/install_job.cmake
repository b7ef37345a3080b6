# The install job and launching end to end: the stand-in update server with
# sealed packages and the stand-in sign-in server over real TLS, a temporary
# home and scripted tools.
tovana_test(NAME packages_install_job_tests LABELS packages
  SOURCES install_job_test.cpp launch_test.cpp
  LIBS tovana_desktop_core tovana_standin_packages tovana_bundle_fixtures)
target_include_directories(packages_install_job_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)
