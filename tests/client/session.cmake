# Tests of the session side of the client.
talvo_add_test(tst_records SOURCES tst_records.cpp LIBS talvo_client)
talvo_add_test(tst_session SOURCES tst_session.cpp LIBS talvo_client talvo_fakeservice)
talvo_add_test(tst_googleoauth SOURCES tst_googleoauth.cpp LIBS talvo_client)
# The keyring as a process of its own uses it: a save that a kill follows, a
# read without a Secret Service.
qt_add_executable(talvo_keychain_probe keychainprobe.cpp)
target_link_libraries(talvo_keychain_probe PRIVATE talvo_client talvo_testsupport)
talvo_add_test(tst_keychain SOURCES tst_keychain.cpp LIBS talvo_client)
add_dependencies(tst_keychain talvo_keychain_probe)
target_compile_definitions(tst_keychain PRIVATE TALVO_KEYCHAIN_PROBE="$<TARGET_FILE:talvo_keychain_probe>")

# The program's start, for the hand-over test: a second process hands its
# callback URL to the first and exits.
qt_add_executable(talvo_callback_probe callbackprobe.cpp)
target_link_libraries(talvo_callback_probe PRIVATE talvo_client)
talvo_add_test(tst_callbackrouter SOURCES tst_callbackrouter.cpp LIBS talvo_client)
add_dependencies(tst_callbackrouter talvo_callback_probe)
target_compile_definitions(tst_callbackrouter PRIVATE
  TALVO_CALLBACK_PROBE="$<TARGET_FILE:talvo_callback_probe>"
  TALVO_DESKTOP_FILE="${CMAKE_BINARY_DIR}/generated/talvo.desktop"
  TALVO_TEST_GOOGLE_CLIENT_ID="${TALVO_GOOGLE_CLIENT_ID}")

# The configure step refuses a service origin the app must not talk to.
add_test(NAME tst_buildorigin
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/buildorigin
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/tst_buildorigin.cmake)
