# The chat model's benchmark: delta lines into a long transcript.
if(TARGET talvo_chat)
  qt_add_executable(bench_chat ${CMAKE_CURRENT_LIST_DIR}/bench_chat.cpp)
  target_link_libraries(bench_chat PRIVATE talvo_chat)
  add_test(NAME bench_chat COMMAND bench_chat)
  set_tests_properties(bench_chat PROPERTIES LABELS benchmark ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
