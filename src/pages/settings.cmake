# The settings page: snapshot records, SettingsModel, the page's logic and
# views, and the version line.
list(APPEND PAGES_SOURCES
  settingsrecords.h settingsrecords.cpp
  settingsmodel.h settingsmodel.cpp
  settingstext.h settingstext.cpp
  settingspage.h settingspage.cpp
  versionstatus.h versionstatus.cpp
)
list(APPEND PAGES_QML
  VersionLine.qml
  SettingsView.qml
)
