# The cloud drive's routes and folder listing: the allow-list and the
# listing's checks as pure rules, and the listing against the stand-in drive.
tovana_test(NAME cloud_listing_tests LABELS cloud
  SOURCES cloud_routes_test.cpp cloud_listing_test.cpp
  LIBS tovana_native_auth tovana_standin)
target_include_directories(cloud_listing_tests PRIVATE ${PROJECT_SOURCE_DIR}/native-auth/src
  ${PROJECT_SOURCE_DIR}/native-auth/src/lib)

tovana_test(NAME cloud_session_tests LABELS cloud TIMEOUT 300
  SOURCES cloud_session_test.cpp
  LIBS tovana_native_auth tovana_standin)
