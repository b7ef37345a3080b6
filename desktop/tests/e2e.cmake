# End-to-end runs: the real Desktop in a real window under Xvfb, over the
# stand-in maker on the compiled-in local world's port, in a private home
# with a private session bus and gnome-keyring. Only the local world can be
# driven so.
if(TOVANA_WORLD STREQUAL "local")
  # The test program lives in a bundle-shaped tree with the hub's Info.plist
  # and carries the build's seal, like the hub itself: the sign-in vault
  # takes its service name from the sealed bundle of the running program.
  find_package(X11 REQUIRED)
  set(E2E_BUNDLE_DIR "${CMAKE_BINARY_DIR}/e2e/Tovana Desktop.app")
  # Up to five minutes of a scenario may go to waiting for the world's port.
  tovana_test(NAME desktop_e2e_tests LABELS shell e2e xvfb keyring TIMEOUT 600
    SOURCES e2e/e2e_test.cpp e2e/e2e_jobs_test.cpp e2e/e2e_fonts_test.cpp e2e/e2e_cloud_test.cpp e2e/driver.cpp e2e/world.cpp e2e/releases.cpp
    LIBS tovana_desktop_core tovana_standin tovana_standin_packages tovana_bundle_fixtures X11::X11 tovana_framebuffer_test)
  target_include_directories(desktop_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(desktop_e2e_tests PRIVATE
    TOVANA_E2E_WORLD_DIR="${TOVANA_WORLD_DIR}"
    TOVANA_E2E_PORT=${TOVANA_LOCAL_PORT}
    TOVANA_E2E_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts"
    TOVANA_E2E_FONT_PACK="${TOVANA_FONTPACK_STANDIN_ARCHIVE}")
  set_target_properties(desktop_e2e_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${E2E_BUNDLE_DIR}/Contents/MacOS")
  tovana_seal_program(desktop_e2e_tests)
  configure_file(${PROJECT_SOURCE_DIR}/desktop/Info.plist.in "${E2E_BUNDLE_DIR}/Contents/Info.plist" @ONLY)
  # The stand-in tools that the world's settings name.
  add_dependencies(desktop_e2e_tests tovana-standin-codesign tovana-standin-spctl tovana-standin-open)
  # The stand-in font pack that the font scenario serves.
  add_dependencies(desktop_e2e_tests tovana_fontpack_standin)

  # Every scenario serves on the world's one port: one at a time.
  tovana_world_port_lock(desktop_e2e_tests)

  # The assistant's runs: the Assistant page over the stand-in grant and
  # assistant services and a stand-in Photo editor. A program of their own,
  # in a sealed bundle-shaped tree of its own, taking the same port lock.
  set(E2E_ASSISTANT_BUNDLE_DIR "${CMAKE_BINARY_DIR}/e2e-assistant/Tovana Desktop.app")
  tovana_test(NAME desktop_e2e_assistant_tests LABELS assistant e2e xvfb keyring TIMEOUT 400
    SOURCES e2e/e2e_assistant_test.cpp e2e/driver.cpp e2e/world.cpp e2e/releases.cpp
    LIBS tovana_desktop_core tovana_standin tovana_standin_packages tovana_standin_editor tovana_bundle_fixtures
         X11::X11 tovana_framebuffer_test)
  target_include_directories(desktop_e2e_assistant_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(desktop_e2e_assistant_tests PRIVATE
    TOVANA_E2E_WORLD_DIR="${TOVANA_WORLD_DIR}"
    TOVANA_E2E_PORT=${TOVANA_LOCAL_PORT}
    TOVANA_E2E_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  set_target_properties(desktop_e2e_assistant_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${E2E_ASSISTANT_BUNDLE_DIR}/Contents/MacOS")
  tovana_seal_program(desktop_e2e_assistant_tests)
  configure_file(${PROJECT_SOURCE_DIR}/desktop/Info.plist.in "${E2E_ASSISTANT_BUNDLE_DIR}/Contents/Info.plist" @ONLY)
  add_dependencies(desktop_e2e_assistant_tests tovana-standin-codesign tovana-standin-spctl tovana-standin-open)
  tovana_world_port_lock(desktop_e2e_assistant_tests)
endif()
