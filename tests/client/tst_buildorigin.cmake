# The configure step's check of the service origin, case by case:
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P tst_buildorigin.cmake
# Each case runs the check in a script of its own (a failed check ends its
# script); the last one configures the project itself with an http origin.
set(cases
  "https://talvo.app|ok"
  "https://api.talvo.example:8443|ok"
  "https://talvo.example/base/|ok"
  "https://[2001:db8::1]|ok"
  "http://127.0.0.1:8787|ok"
  "http://127.1.2.3|ok"
  "http://localhost:8080|ok"
  "http://[::1]:9000|ok"
  "http://talvo.app|error"
  "http://192.168.1.10:8787|error"
  "http://localhost.talvo.example|error"
  "http://127.0.0.1.talvo.example|error"
  "ftp://talvo.app|error"
  "https://|error"
  "https://user@talvo.app|error"
  "https://talvo .app|error"
  "talvo.app|error"
  "|error"
)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} origin)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  file(WRITE "${WORK_DIR}/case.cmake"
       "include(\"${SOURCE_DIR}/cmake/TalvoOrigin.cmake\")\nset(ORIGIN [==[${origin}]==])\ntalvo_check_origin(ORIGIN)\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK_DIR}/case.cmake" RESULT_VARIABLE result
                  OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    set(got ok)
  else()
    set(got error)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failures "  \"${origin}\": expected ${expected}, got ${got}\n")
  endif()
endforeach()

# The project refuses to configure with an origin that would send the token in
# the clear, and says which setting is wrong.
file(REMOVE_RECURSE "${WORK_DIR}/project")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/project"
                        "-DTALVO_API_ORIGIN=http://talvo.example" -DTALVO_BUILD_TESTS=OFF
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "TALVO_API_ORIGIN is \"http://talvo.example\"")
  string(APPEND failures "  configuring with http://talvo.example did not stop with a message:\n${errors}\n")
endif()
file(REMOVE_RECURSE "${WORK_DIR}/project")

if(failures)
  message(FATAL_ERROR "Origin checks that failed:\n${failures}")
endif()
message(STATUS "All origin checks passed.")
