# The assistant agent: its state and the hub tools over real bundles and the
# local world's stand-in code-signing, assessment and open tools; the turn
# loop against the stand-in sign-in, grant and assistant services over real
# TLS and running stand-in editors.
if(TOVANA_WORLD STREQUAL "local")
  tovana_test(NAME assistant_agent_tests LABELS assistant
    SOURCES assistant_agent_test.cpp
    LIBS tovana_desktop_core tovana_bundle_fixtures)
  target_include_directories(assistant_agent_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)

  tovana_test(NAME assistant_loop_tests LABELS assistant TIMEOUT 900
    SOURCES assistant_loop_test.cpp
    LIBS tovana_desktop_core tovana_bundle_fixtures tovana_standin tovana_standin_editor)
  target_include_directories(assistant_loop_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/host/tests ${PROJECT_SOURCE_DIR}/native-auth/tests)

  foreach(test assistant_agent_tests assistant_loop_tests)
    target_compile_definitions(${test} PRIVATE TOVANA_WORLD_DIR="${TOVANA_WORLD_DIR}")
    add_dependencies(${test} tovana-standin-codesign tovana-standin-spctl tovana-standin-open)
  endforeach()
endif()

# The Assistant page: its state, worker and drawing in the headless harness
# over a scripted runner, and the Desktop's wiring; screenshots in a real
# window; and (local world) the page over the agent against the stand-in
# services, tools and editors.
tovana_test(NAME chat_page_tests LABELS assistant TIMEOUT 300
  SOURCES chat_page_test.cpp chat_desktop_test.cpp
  LIBS tovana_desktop_core)

tovana_test(NAME chat_window_tests LABELS assistant xvfb TIMEOUT 300
  SOURCES chat_window_test.cpp
  LIBS tovana_desktop_core tovana_framebuffer_test)
target_compile_definitions(chat_window_tests PRIVATE TOVANA_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")

if(TOVANA_WORLD STREQUAL "local")
  tovana_test(NAME chat_agent_tests LABELS assistant TIMEOUT 600
    SOURCES chat_agent_test.cpp
    LIBS tovana_desktop_core tovana_bundle_fixtures tovana_standin tovana_standin_editor)
  target_include_directories(chat_agent_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/host/tests ${PROJECT_SOURCE_DIR}/native-auth/tests)
  target_compile_definitions(chat_agent_tests PRIVATE TOVANA_WORLD_DIR="${TOVANA_WORLD_DIR}")
  add_dependencies(chat_agent_tests tovana-standin-codesign tovana-standin-spctl tovana-standin-open)
endif()
