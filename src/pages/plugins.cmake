# The plugins catalogue: its records and model, and the Plugins page.
list(APPEND PAGES_SOURCES
  pluginsrecords.h pluginsrecords.cpp
  pluginsmodel.h pluginsmodel.cpp
  pluginspage.h pluginspage.cpp
)
list(APPEND PAGES_QML
  PluginsView.qml
)
