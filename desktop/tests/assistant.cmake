# The Assistant page: its state, worker and drawing in the headless harness
# over a scripted runner; the Desktop's wiring; screenshots in a real window.
tovana_test(NAME chat_page_tests LABELS assistant TIMEOUT 300
  SOURCES chat_page_test.cpp
  LIBS tovana_desktop_core)
