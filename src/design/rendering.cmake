# The face, Markdown text, date helpers, FlowRow and Bubble of Talvo.Design.
list(APPEND DESIGN_SOURCES
  face.h face.cpp
  faceclock.h faceclock.cpp
  faceview.h faceview.cpp
  frametimer.h frametimer.cpp
  scenebackend.h scenebackend.cpp
  markdown.h markdown.cpp htmlentities.inc
  dates.h dates.cpp
  flowrow.h flowrow.cpp
)
list(APPEND DESIGN_QML
  MarkdownText.qml
  Bubble.qml
  Spinner.qml
)
find_package(Qt6 REQUIRED COMPONENTS DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET GLOBAL md4c)
# ICU: the locale's own month-and-day pattern for the date labels.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-i18n icu-uc)
list(APPEND DESIGN_LIBS PkgConfig::MD4C Qt6::DBus PkgConfig::ICU)
