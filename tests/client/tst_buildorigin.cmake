# The configure step's checks of the addresses a build is given, case by case
# (addresses.txt; the same rule for the service origin and the update feed):
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P tst_buildorigin.cmake
# Each case runs the check in a script of its own (a failed check ends its
# script); then the project itself is configured with an http origin, with
# an http feed, and with a feed and key that do not go together, and the
# install scripts' own question is asked of the same feed.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/addresses.txt" lines)
set(cases "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^#")
    list(APPEND cases "${line}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
list(LENGTH cases count)
if(count LESS 30)
  message(FATAL_ERROR "addresses.txt holds only ${count} cases")
endif()
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} origin)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  foreach(check IN ITEMS talvo_check_origin talvo_check_feed)
    file(WRITE "${WORK_DIR}/case.cmake"
         "include(\"${SOURCE_DIR}/cmake/TalvoOrigin.cmake\")\nset(ADDRESS [==[${origin}]==])\n${check}(ADDRESS)\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK_DIR}/case.cmake" RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
      set(got ok)
    else()
      set(got error)
    endif()
    if(NOT got STREQUAL expected)
      string(APPEND failures "  ${check} \"${origin}\": expected ${expected}, got ${got}\n")
    endif()
  endforeach()
endforeach()

# The project refuses to configure with an address the app would not use (an
# origin that would send the token in the clear, a feed it would never
# fetch), or with a feed and no key, and says which setting is wrong.
string(REPEAT "A" 43 key)
string(APPEND key "=") # base64 of 32 bytes
set(refusals
  "-DTALVO_API_ORIGIN=http://talvo.example|TALVO_API_ORIGIN is \"http://talvo.example\""
  "-DTALVO_UPDATE_FEED=http://updates.example.com/feed.json -DTALVO_UPDATE_PUBLIC_KEY=${key}|TALVO_UPDATE_FEED is \"http://updates.example.com/feed.json\""
  "-DTALVO_UPDATE_FEED=https://updates.talvo.example/feed.json|TALVO_UPDATE_FEED and TALVO_UPDATE_PUBLIC_KEY go together"
  "-DTALVO_UPDATE_PUBLIC_KEY=${key}|TALVO_UPDATE_FEED and TALVO_UPDATE_PUBLIC_KEY go together"
  "-DTALVO_UPDATE_FEED=https://updates.talvo.example/feed.json -DTALVO_UPDATE_PUBLIC_KEY=c2hvcnQ=|TALVO_UPDATE_PUBLIC_KEY is not an Ed25519 public key"
)
foreach(refusal IN LISTS refusals)
  string(FIND "${refusal}" "|" bar)
  string(SUBSTRING "${refusal}" 0 ${bar} settings)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${refusal}" ${after} -1 said)
  separate_arguments(settings UNIX_COMMAND "${settings}")
  file(REMOVE_RECURSE "${WORK_DIR}/project")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/project" ${settings}
                          -DTALVO_BUILD_TESTS=OFF
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  string(FIND "${errors}" "${said}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    string(APPEND failures "  configuring with ${settings} did not stop saying \"${said}\":\n${errors}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}/project")

# The question the install scripts ask before they build.
foreach(feed IN ITEMS "https://updates.talvo.example/feed.json|0" "http://updates.example.com/feed.json|1")
  string(FIND "${feed}" "|" bar)
  string(SUBSTRING "${feed}" 0 ${bar} address)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${feed}" ${after} -1 expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DTALVO_UPDATE_FEED=${address}" -P "${SOURCE_DIR}/cmake/TalvoOrigin.cmake"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    set(got 0)
  else()
    set(got 1)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failures "  the script's check of ${address} ended with ${result}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "Address checks that failed:\n${failures}")
endif()
message(STATUS "All address checks passed.")
