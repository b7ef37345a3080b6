# The scoped services: grants, the client and the services transport.
tovana_test(NAME cloud_scoped_grant_tests LABELS cloud
  SOURCES scoped_grant_test.cpp
  LIBS tovana_native_auth)

tovana_test(NAME cloud_scoped_transport_tests LABELS cloud
  SOURCES service_transport_test.cpp
  LIBS tovana_native_auth tovana_standin)

tovana_test(NAME cloud_scoped_client_tests LABELS cloud TIMEOUT 300
  SOURCES scoped_client_test.cpp
  LIBS tovana_native_auth tovana_standin)
