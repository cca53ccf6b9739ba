# The library page: the library model, its records and rows, and its views.
list(APPEND PAGES_SOURCES
  libraryentry.h libraryentry.cpp
  libraryrows.h libraryrows.cpp
  librarymodel.h librarymodel.cpp
  libraryfolder.h libraryfolder.cpp
  previewtype.h previewtype.cpp
  previewimage.h previewimage.cpp
)
list(APPEND PAGES_LIBS talvo_tasks)
list(APPEND PAGES_QML
  LibraryRow.qml
  LibraryPreview.qml
  LibraryPdfView.qml
  LibraryFolderView.qml
  LibraryView.qml
)
