# The session side of Talvo.Client: account records, configuration, keyring,
# session store, Google sign-in, browser sign-in and the callback router.
list(APPEND CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/accountrecords.h ${CMAKE_CURRENT_LIST_DIR}/accountrecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appconfig.h ${CMAKE_CURRENT_LIST_DIR}/appconfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tokenstore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sessionstore.h ${CMAKE_CURRENT_LIST_DIR}/sessionstore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/googleoauth.h ${CMAKE_CURRENT_LIST_DIR}/googleoauth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webauthsession.h ${CMAKE_CURRENT_LIST_DIR}/webauthsession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callbackrouter.h ${CMAKE_CURRENT_LIST_DIR}/callbackrouter.cpp
)
list(APPEND CLIENT_LIBS Qt6::Gui Qt6Keychain::Qt6Keychain)

# The information file, compiled in as a resource (AppConfig registers it).
set(TALVO_INFO_QRC ${CMAKE_BINARY_DIR}/generated/talvo_info.qrc)
file(CONFIGURE OUTPUT ${TALVO_INFO_QRC} CONTENT [[<RCC>
  <qresource prefix="/talvo">
    <file alias="Info.json">@CMAKE_BINARY_DIR@/generated/Info.json</file>
  </qresource>
</RCC>
]] @ONLY)
qt_add_resources(TALVO_INFO_RESOURCE_SOURCES ${TALVO_INFO_QRC})
list(APPEND CLIENT_SOURCES ${TALVO_INFO_RESOURCE_SOURCES})

# The desktop entry: the "talvo" scheme of the service's sign-in page and the
# reversed client id that Google redirects to.
set(TALVO_GOOGLE_REDIRECT_SCHEME "")
if(TALVO_GOOGLE_CLIENT_ID)
  string(STRIP "${TALVO_GOOGLE_CLIENT_ID}" _talvo_client_id)
  string(REPLACE "." ";" _talvo_parts "${_talvo_client_id}")
  list(REMOVE_ITEM _talvo_parts "")
  list(REVERSE _talvo_parts)
  list(JOIN _talvo_parts "." TALVO_GOOGLE_REDIRECT_SCHEME)
endif()
set(TALVO_DESKTOP_MIME_TYPES "x-scheme-handler/talvo;")
if(TALVO_GOOGLE_REDIRECT_SCHEME)
  string(APPEND TALVO_DESKTOP_MIME_TYPES "x-scheme-handler/${TALVO_GOOGLE_REDIRECT_SCHEME};")
endif()
configure_file(${CMAKE_SOURCE_DIR}/resources/talvo.desktop ${CMAKE_BINARY_DIR}/generated/talvo.desktop @ONLY)
