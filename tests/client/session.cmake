# Tests of the session side of the client.
talvo_add_test(tst_records SOURCES tst_records.cpp LIBS talvo_client)
talvo_add_test(tst_session SOURCES tst_session.cpp sessiontesting.h LIBS talvo_client talvo_fakeservice)
talvo_add_test(tst_googleoauth SOURCES tst_googleoauth.cpp LIBS talvo_client)
talvo_add_test(tst_keychain SOURCES tst_keychain.cpp LIBS talvo_client)
