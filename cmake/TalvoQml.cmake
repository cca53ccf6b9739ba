# qmlcachegen (Qt 6.4) turns a QML file's bindings and functions into C++
# only where it knows every type they use; whatever it cannot type runs in
# the JavaScript engine. It finds the modules a file imports only on the
# import path it is given, which by default holds Qt's own modules and not
# the build's qml/ folder, where ours are built. Each of our QML modules calls
# this after qt_add_qml_module, naming our modules its QML files import: they
# are found there, and a change in their type descriptions compiles the
# files again (their compiled code reads those types).
function(talvo_qml_compiled_against target)
  set_property(TARGET ${target} APPEND PROPERTY QT_QML_IMPORT_PATH ${CMAKE_BINARY_DIR}/qml)
  set(types)
  foreach(module IN LISTS ARGN)
    get_target_property(file ${module} QT_QML_MODULE_PLUGIN_TYPES_FILE)
    list(APPEND types ${file})
  endforeach()
  if(NOT types)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.qml$")
      # Where qt_add_qml_module writes the file's compiled code.
      get_filename_component(absolute ${source} ABSOLUTE)
      file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${absolute})
      string(REGEX REPLACE "\\.qml$" "_qml" compiled ${relative})
      string(REGEX REPLACE "[$#?]+" "_" compiled ${compiled})
      add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/.rcc/qmlcache/${target}_${compiled}.cpp
                         APPEND DEPENDS ${types})
    endif()
  endforeach()
endfunction()
