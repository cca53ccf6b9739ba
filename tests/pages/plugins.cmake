# Tests of the plugins catalogue model and the Plugins page.
if(NOT TARGET talvo_pages OR NOT TARGET talvo_fakeservice)
  return()
endif()

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tst_pluginsmodel.cpp)
  talvo_add_test(tst_pluginsmodel SOURCES tst_pluginsmodel.cpp LIBS talvo_pages talvo_fakeservice)
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tst_pluginsview.cpp)
  talvo_add_test(tst_pluginsview SOURCES tst_pluginsview.cpp
                 LIBS talvo_pages talvo_pagesplugin talvo_design talvo_designplugin talvo_fakeservice Qt6::Quick)
endif()
