# Talvo.Design: theme, icons, fonts, environment and the shared components.
# Files outside this folder (fonts and icons under resources/) get an alias so
# that they land at :/Talvo/Design/fonts/... and :/Talvo/Design/icons/...
set(_talvo_res ${CMAKE_SOURCE_DIR}/resources)

list(APPEND DESIGN_SOURCES
  theme.h theme.cpp
  fonts.h fonts.cpp
  talvoicon.h talvoicon.cpp
  iconprovider.h iconprovider.cpp
  imageloader.h imageloader.cpp
  logotile.h logotile.cpp
  environment.h environment.cpp
  designsetup.h designsetup.cpp
  textkeys.h textkeys.cpp
  cardshadow.h cardshadow.cpp
  filechooser.h filechooser.cpp
)

file(GLOB _talvo_font_files RELATIVE ${_talvo_res}/fonts ${_talvo_res}/fonts/*.otf ${_talvo_res}/fonts/*.ttf)
foreach(_f IN LISTS _talvo_font_files)
  set_source_files_properties(${_talvo_res}/fonts/${_f} PROPERTIES QT_RESOURCE_ALIAS fonts/${_f})
  list(APPEND DESIGN_RESOURCES ${_talvo_res}/fonts/${_f})
endforeach()

file(GLOB _talvo_icon_files RELATIVE ${_talvo_res}/icons ${_talvo_res}/icons/TalvoLine/*.svg ${_talvo_res}/icons/logos/*.svg)
foreach(_f IN LISTS _talvo_icon_files)
  set_source_files_properties(${_talvo_res}/icons/${_f} PROPERTIES QT_RESOURCE_ALIAS icons/${_f})
  list(APPEND DESIGN_RESOURCES ${_talvo_res}/icons/${_f})
endforeach()

list(APPEND DESIGN_LIBS Qt6::Svg Qt6::Network QCoro6::Core QCoro6::Network)

list(APPEND DESIGN_QML
  TalvoText.qml
  TalvoIconImage.qml
  TalvoButton.qml
  IconButton.qml
  TalvoRow.qml
  TalvoGroup.qml
  PageHeader.qml
  PageColumn.qml
  SearchField.qml
  SectionLabel.qml
  EmptyState.qml
  SkeletonRows.qml
  Avatar.qml
  TalvoLockup.qml
  TalvoMenu.qml
  TalvoMenuItem.qml
  TalvoMenuSeparator.qml
  TalvoMenuBar.qml
)
