tovana_test(NAME assistant_host_peer_tests LABELS assistant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/user_id_test.cpp
  LIBS tovana_host)
