# My Cloud: the crawl, the sort and the link check over the stand-in drive's
# listings; the worker and the page against the stand-in sign-in, grant and
# drive services over real TLS, the page in the headless harness; and one
# screenshot of a full listing in a real window.
# The searches over the deep drive (20,000 rows of paths up to 8 KiB, each
# checked against the plain search) take seconds at rest and minutes in the
# sanitizer build on a loaded machine.
tovana_test(NAME cloud_files_tests LABELS cloud TIMEOUT 300
  SOURCES cloud_files_test.cpp
  LIBS tovana_desktop_core tovana_standin)

tovana_test(NAME cloud_worker_tests LABELS cloud TIMEOUT 600
  SOURCES cloud_worker_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(cloud_worker_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

tovana_test(NAME cloud_page_tests LABELS cloud TIMEOUT 300
  SOURCES cloud_page_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(cloud_page_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)

tovana_test(NAME cloud_window_tests LABELS cloud xvfb TIMEOUT 300
  SOURCES cloud_window_test.cpp
  LIBS tovana_desktop_core tovana_standin tovana_framebuffer_test)
target_include_directories(cloud_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests)
target_compile_definitions(cloud_window_tests PRIVATE TOVANA_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
