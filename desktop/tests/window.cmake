tovana_test(NAME window_text_tests LABELS window
  SOURCES window_text_test.cpp
  LIBS tovana_desktop_core)

tovana_test(NAME window_headless_tests LABELS window
  SOURCES window_headless_test.cpp
  LIBS tovana_desktop_core stb)
# The resampler is checked against stb_image_resize.
target_include_directories(window_headless_tests SYSTEM PRIVATE /usr/include/stb)
target_include_directories(window_headless_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)

find_package(X11 REQUIRED)
tovana_test(NAME window_xvfb_tests LABELS window xvfb
  SOURCES window_xvfb_test.cpp
  LIBS tovana_desktop_core X11::X11 tovana_framebuffer_test)
target_compile_definitions(window_xvfb_tests PRIVATE TOVANA_DESKTOP_EXE="${TOVANA_DESKTOP_EXE}"
  TOVANA_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(window_xvfb_tests tovana-desktop)

# The signed-in hub clicked through XTest, its pixels read from the X server:
# a click's whole result comes with the frames that follow the input.
tovana_test(NAME window_clicks_tests LABELS window xvfb TIMEOUT 300
  SOURCES window_clicks_test.cpp
  LIBS tovana_desktop_core tovana_standin X11::X11 X11::Xext X11::Xtst tovana_framebuffer_test)
target_include_directories(window_clicks_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)
target_compile_definitions(window_clicks_tests PRIVATE TOVANA_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
