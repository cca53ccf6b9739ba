# Tests of the library model and the Library page.
if(NOT TARGET talvo_pages OR NOT TARGET talvo_fakeservice)
  return()
endif()

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tst_librarymodel.cpp)
  talvo_add_test(tst_librarymodel SOURCES tst_librarymodel.cpp libraryfixture.h LIBS talvo_pages talvo_fakeservice)
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tst_libraryview.cpp)
  talvo_add_test(tst_libraryview SOURCES tst_libraryview.cpp libraryfixture.h
                 LIBS talvo_pages talvo_pagesplugin talvo_design talvo_designplugin talvo_fakeservice Qt6::Quick)
endif()
