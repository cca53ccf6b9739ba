# The tests' font configuration: every test (talvo_add_test) runs with
# FONTCONFIG_FILE set to the file written here, which lets fontconfig see only
# the faces of the font packages scripts/setup installs, the faces the app
# bundles (resources/fonts) and the tests' own fallback face (fallbackface.py,
# written into the build). Sets TALVO_TEST_FONTCONFIG to the file's path.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_fonts_dir ${CMAKE_CURRENT_LIST_DIR})
set(_out ${CMAKE_BINARY_DIR}/tests/fonts)
file(MAKE_DIRECTORY ${_out}/faces)

# The tests' fallback face, made again when its script changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_fonts_dir}/fallbackface.py ${_fonts_dir}/fonts.conf.in
             ${CMAKE_SOURCE_DIR}/scripts/setup)
execute_process(COMMAND ${Python3_EXECUTABLE} ${_fonts_dir}/fallbackface.py ${_out}/faces/TalvoTestFallback.ttf
                RESULT_VARIABLE _made)
if(NOT _made EQUAL 0)
  message(FATAL_ERROR "Could not write the tests' fallback face")
endif()

# The font files of the packages scripts/setup installs.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/setup _setup REGEX "fonts-")
string(REGEX MATCHALL "fonts-[a-z0-9-]+" _packages "${_setup}")
execute_process(COMMAND dpkg-query -L ${_packages} OUTPUT_VARIABLE _files RESULT_VARIABLE _listed ERROR_QUIET)
if(NOT _listed EQUAL 0)
  message(FATAL_ERROR "The font packages ${_packages} are not all installed: run scripts/setup")
endif()
string(REGEX MATCHALL "[^\n]+\\.(ttf|otf|ttc)" _files "${_files}")

set(_dirs ${CMAKE_SOURCE_DIR}/resources/fonts ${_out}/faces)
set(_globs ${CMAKE_SOURCE_DIR}/resources/fonts/* ${_out}/faces/*)
foreach(_file IN LISTS _files)
  get_filename_component(_dir ${_file} DIRECTORY)
  list(APPEND _dirs ${_dir})
  list(APPEND _globs ${_file})
endforeach()
list(REMOVE_DUPLICATES _dirs)

set(TALVO_TEST_FONT_DIRS "")
foreach(_dir IN LISTS _dirs)
  string(APPEND TALVO_TEST_FONT_DIRS "  <dir>${_dir}</dir>\n")
endforeach()
set(TALVO_TEST_FONT_GLOBS "")
foreach(_glob IN LISTS _globs)
  string(APPEND TALVO_TEST_FONT_GLOBS "      <glob>${_glob}</glob>\n")
endforeach()
set(TALVO_TEST_FONT_CACHE ${_out}/cache)
set(TALVO_TEST_FONTCONFIG ${_out}/fonts.conf)
configure_file(${_fonts_dir}/fonts.conf.in ${TALVO_TEST_FONTCONFIG} @ONLY)
