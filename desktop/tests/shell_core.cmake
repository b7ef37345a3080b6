# The Desktop: its state, the frame logic, the frame drawing and the look
# helpers, headless against fakes; and a screenshot of the real window.
tovana_test(NAME shell_core_tests LABELS shell
  SOURCES shell_logic_test.cpp shell_menu_test.cpp shell_frame_test.cpp shell_visual_test.cpp
  LIBS tovana_desktop_core)

tovana_test(NAME shell_window_tests LABELS shell xvfb
  SOURCES shell_screenshot_test.cpp
  LIBS tovana_desktop_core tovana_framebuffer_test)
target_compile_definitions(shell_window_tests PRIVATE TOVANA_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
