tovana_test(NAME packages_host_seal_tests LABELS packages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/seal_test.cpp
  LIBS tovana_host)
target_compile_definitions(packages_host_seal_tests PRIVATE TOVANA_WORLD_DIR="${TOVANA_WORLD_DIR}")
# The test program is sealed like the hub, so it can check its own seal.
tovana_seal_program(packages_host_seal_tests)
