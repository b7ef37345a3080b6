# The pages of the window: header and account menu, sidebar, app-list pages
# and app cards, the sign-in page and the in-window menu bar, headless
# against fakes; and screenshots of every page in a real window.
tovana_test(NAME shell_pages_tests LABELS shell
  SOURCES shell_pages_test.cpp shell_card_test.cpp shell_signin_page_test.cpp shell_menubar_test.cpp
  LIBS tovana_desktop_core)

tovana_test(NAME shell_pages_window_tests LABELS shell xvfb
  SOURCES shell_pages_screenshot_test.cpp
  LIBS tovana_desktop_core tovana_framebuffer_test)
target_compile_definitions(shell_pages_window_tests PRIVATE TOVANA_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
