# The chat views: the chat page, its rows, question cards and attachments,
# with the C++ helpers they call.
list(APPEND CHAT_SOURCES
  chatviewtools.h chatviewtools.cpp
  chatimage.h chatimage.cpp
  newestfirstrows.h newestfirstrows.cpp
)
list(APPEND CHAT_QML
  ChatView.qml
  ChatRowView.qml
  QuestionCard.qml
  AttachmentView.qml
)
list(APPEND CHAT_LIBS Qt6::Gui Qt6::Quick)
if(TARGET talvo_design)
  list(APPEND CHAT_LIBS talvo_design)
endif()
if(TARGET talvo_tasks)
  list(APPEND CHAT_LIBS talvo_tasks)
endif()
