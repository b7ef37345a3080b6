# The install job and launching end to end: the stand-in update server with
# sealed packages and the stand-in sign-in server over real TLS, a temporary
# home and scripted tools.
tovana_test(NAME packages_install_job_tests LABELS packages
  SOURCES install_job_test.cpp launch_test.cpp
  LIBS tovana_desktop_core tovana_standin_packages tovana_bundle_fixtures)
target_include_directories(packages_install_job_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

# The local world's sealed packages with its stand-in tools.
if(TOVANA_WORLD STREQUAL "local")
  tovana_test(NAME packages_standin_packages_tests LABELS packages
    SOURCES standin_packages_test.cpp
    LIBS tovana_desktop_core tovana_standin_packages tovana_bundle_fixtures)
  target_compile_definitions(packages_standin_packages_tests PRIVATE TOVANA_WORLD_DIR="${TOVANA_WORLD_DIR}")
  add_dependencies(packages_standin_packages_tests tovana-standin-codesign tovana-standin-spctl tovana-standin-open)
endif()
