# The addresses a build is given, checked where they are given: the configure
# step stops on an address the app would never use, instead of a build that
# drops it without a word (the app falls back to the default origin, or takes
# itself for a development build that never updates).
#
# An address the app uses: an https URL with a host, or an http URL whose host
# is a loopback address (the development service, a local feed). An http
# address elsewhere would carry the session token, or the updates, in the
# clear. The patterns below are stricter than the app where that keeps them
# short (no user part, no white space, only the characters a URL may hold as
# they are), never looser: every address they take, the app takes
# (tests/client/addresses.txt holds the cases both tests read).
# CMake's patterns hold at most nine groups: the address is taken apart first.
set(_talvo_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
set(_talvo_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_talvo_escape "%[0-9A-Fa-f][0-9A-Fa-f]")

# talvo_address_usable(<value> <result variable>): whether the app would use
# the address `value`.
function(talvo_address_usable value result)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT value MATCHES "^(https?)://([^/?#]*)(.*)$")
    return()
  endif()
  set(scheme "${CMAKE_MATCH_1}")
  set(host "${CMAKE_MATCH_2}")
  set(rest "${CMAKE_MATCH_3}")
  # A port after the host (not a colon inside a bracketed IPv6 address).
  if(host MATCHES "^(.*[^:]|\\[.*\\]):([^]:]*)$")
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_2}")
    if(NOT port MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?$" OR port GREATER 65535)
      return()
    endif()
  endif()
  if(scheme STREQUAL "https")
    # A host name, an IPv4 address or a bracketed IPv6 address.
    if(NOT host MATCHES "^${_talvo_label}(\\.${_talvo_label})*$" AND NOT host MATCHES "^\\[[0-9A-Fa-f:.]+\\]$")
      return()
    endif()
  elseif(NOT host STREQUAL "localhost" AND NOT host STREQUAL "[::1]"
         AND NOT host MATCHES "^127\\.${_talvo_octet}\\.${_talvo_octet}\\.${_talvo_octet}$")
    return()
  endif()
  # A path and a query of the characters a URL holds as they are (no ";": it
  # would split a CMake list), and escapes that decode.
  if(NOT rest MATCHES "^(/([A-Za-z0-9._~!$&'()*+,=:@/-]|${_talvo_escape})*)?(\\?([A-Za-z0-9._~!$&'()*+,=:@/?-]|${_talvo_escape})*)?$")
    return()
  endif()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# talvo_check_origin(<variable>): stops the configure step unless the variable
# holds a service origin the app may talk to.
function(talvo_check_origin variable)
  talvo_address_usable("${${variable}}" usable)
  if(NOT usable)
    message(FATAL_ERROR "${variable} is \"${${variable}}\": a service origin must be https://<host>, or "
                        "http:// on a loopback host (127.0.0.1, localhost, [::1]) for the development service.")
  endif()
endfunction()

# talvo_check_feed(<variable>): stops the configure step unless the variable
# holds an update feed address the app would fetch.
function(talvo_check_feed variable)
  talvo_address_usable("${${variable}}" usable)
  if(NOT usable)
    message(FATAL_ERROR "${variable} is \"${${variable}}\": the app fetches its update feed only from "
                        "https://<host>/<path>, or http:// on a loopback host (127.0.0.1, localhost, [::1]); "
                        "with this address the build would never update.")
  endif()
endfunction()

# talvo_check_update_settings(): the feed and its public key come together,
# the feed is an address the app fetches, the key is what the app reads (base64
# of the 32 bytes of an Ed25519 public key). Neither: updates are off.
function(talvo_check_update_settings)
  if(TALVO_UPDATE_FEED STREQUAL "" AND TALVO_UPDATE_PUBLIC_KEY STREQUAL "")
    return()
  endif()
  if(TALVO_UPDATE_FEED STREQUAL "" OR TALVO_UPDATE_PUBLIC_KEY STREQUAL "")
    message(FATAL_ERROR "TALVO_UPDATE_FEED and TALVO_UPDATE_PUBLIC_KEY go together: with only one of them "
                        "the build would never update.")
  endif()
  talvo_check_feed(TALVO_UPDATE_FEED)
  string(REPEAT "[A-Za-z0-9+/]" 42 body)
  if(NOT TALVO_UPDATE_PUBLIC_KEY MATCHES "^${body}[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "TALVO_UPDATE_PUBLIC_KEY is not an Ed25519 public key as base64 of its 32 bytes "
                        "(scripts/package prints it); with it the build would never update.")
  endif()
endfunction()

# As a script, checks one feed address and ends with an error when the app
# would not fetch from it (scripts/install and scripts/package ask before they
# build):
#   cmake -DTALVO_UPDATE_FEED=<address> -P cmake/TalvoOrigin.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  talvo_check_feed(TALVO_UPDATE_FEED)
endif()
