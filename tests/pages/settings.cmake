# Tests of the settings page: records, model and texts; the page and the
# version line on screen.
if(TARGET talvo_pages AND TARGET talvo_fakeservice)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tst_settingsmodel.cpp)
    talvo_add_test(tst_settingsmodel SOURCES tst_settingsmodel.cpp LIBS talvo_pages talvo_fakeservice)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tst_settingsviews.cpp)
    talvo_add_test(tst_settingsviews SOURCES tst_settingsviews.cpp
                   LIBS talvo_pages talvo_pagesplugin talvo_design talvo_designplugin talvo_fakeservice Qt6::Quick)
  endif()
endif()
