tovana_test(NAME shell_catalog_tests LABELS shell
  SOURCES catalog_test.cpp command_line_test.cpp
  LIBS tovana_desktop_core)

tovana_test(NAME shell_start_tests LABELS shell
  SOURCES start_test.cpp
  LIBS tovana_desktop_core tovana_bundle_fixtures)
target_include_directories(shell_start_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)

tovana_test(NAME shell_process_tests LABELS shell xvfb
  SOURCES process_test.cpp
  LIBS tovana_desktop_core)
target_compile_definitions(shell_process_tests PRIVATE TOVANA_DESKTOP_EXE="${TOVANA_DESKTOP_EXE}")
add_dependencies(shell_process_tests tovana-desktop)

tovana_test(NAME shell_picture_tests LABELS shell
  SOURCES pictures_test.cpp
  LIBS tovana_desktop_core)
target_compile_definitions(shell_picture_tests PRIVATE
  TOVANA_MAKE_PICTURES="$<TARGET_FILE:tovana_make_pictures>"
  TOVANA_PICTURE_FONT="${TOVANA_PICTURE_FONT}")
add_dependencies(shell_picture_tests tovana_make_pictures)
