# The font pack library against test packs, real folders under a temporary
# home and the generated stand-in pack.
add_library(tovana_fontpack_test_support STATIC test_pack.cpp ${PROJECT_SOURCE_DIR}/desktop/tests/zip_writer.cpp)
target_include_directories(tovana_fontpack_test_support
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/fontpack/src ${PROJECT_SOURCE_DIR}/desktop/tests)
target_compile_definitions(tovana_fontpack_test_support PUBLIC
  TOVANA_FONTPACK_STANDIN_DIR="${TOVANA_FONTPACK_STANDIN_DIR}"
  TOVANA_FONTPACK_STANDIN_ARCHIVE="${TOVANA_FONTPACK_STANDIN_ARCHIVE}"
  TOVANA_WORLD_NAME="${TOVANA_WORLD}")
tovana_warnings(tovana_fontpack_test_support)
target_link_libraries(tovana_fontpack_test_support PUBLIC tovana_fontpack tovana_host)
add_dependencies(tovana_fontpack_test_support tovana_fontpack_standin)

tovana_test(NAME fontpack_tests LABELS fontpack TIMEOUT 300
  SOURCES manifest_test.cpp archive_test.cpp install_test.cpp standin_pack_test.cpp in_order_test.cpp
  LIBS tovana_fontpack_test_support tovana_fontpack tovana_host tovana_standin PkgConfig::LIBZIP)
target_include_directories(fontpack_tests PRIVATE ${PROJECT_SOURCE_DIR}/host/tests)
