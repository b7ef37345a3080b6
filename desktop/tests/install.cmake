# Installing app packages: the helper runner, publisher checks, tree hash,
# atomic replacement, archive rules and the installer.
tovana_test(NAME packages_runner_tests LABELS packages
  SOURCES runner_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

tovana_test(NAME packages_publisher_tests LABELS packages
  SOURCES publisher_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

# TreeHash.EntryLimit makes and hashes a tree of 16,000 entries: minutes
# under ThreadSanitizer on a busy machine.
tovana_test(NAME packages_replace_tests LABELS packages TIMEOUT 600
  SOURCES replace_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

# Counts (and kills the process at) every mutating file-system step of the
# replacement, of the install job and of the font download, against the
# stand-in servers over real TLS. Its longest test took 4 minutes in the
# sanitizer build beside busy loops at a load of 70 on 8 cores; a run that
# took another road is run again, so the limit (three times this in the
# sanitizer build) leaves room for those too.
tovana_test(NAME packages_swap_kill_tests LABELS packages fontpack TIMEOUT 900
  SOURCES swap_kill_test.cpp folders_kill_test.cpp kill_steps.cpp kill_steps_test.cpp zip_writer.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures tovana_standin_packages tovana_standin
    tovana_fontpack_test_support)
target_include_directories(packages_swap_kill_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/native-auth/tests ${PROJECT_SOURCE_DIR}/host/tests)
target_link_options(packages_swap_kill_tests PRIVATE
  -Wl,--wrap=mkdir -Wl,--wrap=mkdirat -Wl,--wrap=open -Wl,--wrap=openat -Wl,--wrap=rename -Wl,--wrap=renameat
  -Wl,--wrap=renameat2 -Wl,--wrap=unlink -Wl,--wrap=unlinkat -Wl,--wrap=rmdir)

tovana_test(NAME packages_archive_tests LABELS packages
  SOURCES archive_test.cpp zip_writer.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

tovana_test(NAME packages_install_tests LABELS packages
  SOURCES install_test.cpp zip_writer.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)

# The local world's stand-in tools against bundles sealed with its seal key.
if(TOVANA_WORLD STREQUAL "local")
  tovana_test(NAME packages_standin_tools_tests LABELS packages
    SOURCES standin_tools_test.cpp zip_writer.cpp
    LIBS tovana_desktop_core tovana_bundle_fixtures)
  target_compile_definitions(packages_standin_tools_tests PRIVATE TOVANA_WORLD_DIR="${TOVANA_WORLD_DIR}")
  add_dependencies(packages_standin_tools_tests tovana-standin-codesign tovana-standin-spctl tovana-standin-open)
endif()
