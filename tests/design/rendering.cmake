# Tests of the face, Markdown text, date helpers, FlowRow and Bubble.
talvo_add_test(tst_face SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_face.cpp LIBS talvo_design talvo_designplugin Qt6::Quick)
talvo_add_test(tst_markdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_markdown.cpp LIBS talvo_design talvo_designplugin Qt6::Quick)
talvo_add_test(tst_dates SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dates.cpp LIBS talvo_design)
talvo_add_test(tst_flowrow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_flowrow.cpp LIBS talvo_design talvo_designplugin Qt6::Quick)
talvo_add_test(tst_scenebackend SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scenebackend.cpp LIBS talvo_design)
