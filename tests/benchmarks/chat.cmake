# The chat model's benchmark: delta lines into a long transcript.
if(TARGET talvo_chat)
  qt_add_executable(bench_chat ${CMAKE_CURRENT_LIST_DIR}/bench_chat.cpp)
  target_link_libraries(bench_chat PRIVATE talvo_chat)
  add_test(NAME bench_chat COMMAND bench_chat)
  set_tests_properties(bench_chat PROPERTIES LABELS benchmark ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# The chat page itself (ChatView), offscreen or on a display: idle frames,
# a long streamed reply, the working face.
if(TARGET talvo_chatplugin AND TARGET talvo_tasksplugin AND TARGET talvo_fakeservice)
  find_package(Qt6 REQUIRED COMPONENTS QuickControls2)
  qt_add_executable(bench_chatview ${CMAKE_CURRENT_LIST_DIR}/bench_chatview.cpp)
  target_link_libraries(bench_chatview PRIVATE talvo_chat talvo_chatplugin talvo_tasks talvo_tasksplugin talvo_design
                        talvo_designplugin talvo_fakeservice Qt6::Quick Qt6::QuickControls2)
endif()
