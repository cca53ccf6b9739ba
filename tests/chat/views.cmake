# Tests of the chat views and their helpers.
if(NOT TARGET talvo_chat OR NOT TARGET talvo_fakeservice OR NOT TARGET talvo_design OR NOT TARGET talvo_tasks)
  return()
endif()

talvo_add_test(tst_chatviewtools SOURCES tst_chatviewtools.cpp LIBS talvo_chat talvo_fakeservice Qt6::Gui)
if(TARGET talvo_chatplugin AND TARGET talvo_designplugin AND TARGET talvo_tasksplugin)
  talvo_add_test(tst_chatviews SOURCES tst_chatviews.cpp
                 LIBS talvo_chat talvo_chatplugin talvo_tasks talvo_tasksplugin talvo_design talvo_designplugin
                      talvo_fakeservice Qt6::Quick)
endif()
