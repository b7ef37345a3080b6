# The desktop's font jobs: the install thread's download against the stand-in
# pack and sign-in servers over real TLS, and the jobs as the Desktop runs
# them in the headless harness.
tovana_test(NAME fontpack_jobs_tests LABELS fontpack
  SOURCES font_jobs_test.cpp
  LIBS tovana_desktop_core tovana_standin)
target_include_directories(fontpack_jobs_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/tests ${PROJECT_SOURCE_DIR}/host/tests)
target_compile_definitions(fontpack_jobs_tests PRIVATE TOVANA_STANDIN_FONT_PACK="${TOVANA_FONTPACK_STANDIN_ARCHIVE}")
add_dependencies(fontpack_jobs_tests tovana_fontpack_standin)
