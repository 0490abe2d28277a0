# The warnings every target of the project is built with; with
# ORVANE_WERROR, as errors.
set(ORVANE_WARNING_OPTIONS -Wall -Wextra)
if(ORVANE_WERROR)
  list(APPEND ORVANE_WARNING_OPTIONS -Werror)
  # GCC 12 and later under AddressSanitizer find a "maybe uninitialized"
  # std::function inside libstdc++'s own std::regex compiler (GCC bug
  # 105616), wherever a std::regex is built: kept a warning there.
  if(ORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ORVANE_WARNING_OPTIONS -Wno-error=maybe-uninitialized)
  endif()
endif()

# orvane_add_module(NAME
#   [SOURCES src...] [HEADERS hdr...]
#   [PUBLIC_DEPS tgt...] [PRIVATE_DEPS tgt...] [AUTOINIT])
#
# Declares one library per module folder. A module without sources yet is an
# INTERFACE library, so that dependants can already name it. Headers sit
# beside the sources and are installed under include/orvane/<module>; an
# installed module can be included as <orvane/scene/C3DScene.h> or, as
# inside the tree, as <C3DScene.h>.
function(orvane_add_module name)
  cmake_parse_arguments(ARG "AUTOINIT" "" "SOURCES;HEADERS;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} ${ARG_SOURCES} ${ARG_HEADERS})
    # liborvane-scene.a, not libscene.a: installed beside other projects'
    # libraries, the names must be the project's own.
    set_target_properties(${name} PROPERTIES OUTPUT_NAME orvane-${name})
    target_include_directories(${name} PUBLIC
      "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orvane/${name}>")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE ${ORVANE_WARNING_OPTIONS})
    if(ARG_AUTOINIT)
      vtk_module_autoinit(TARGETS ${name} MODULES ${ORVANE_VTK_TARGETS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE
      "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orvane/${name}>")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  add_library(Orvane::${name} ALIAS ${name})
  set_property(GLOBAL APPEND PROPERTY ORVANE_EXPORTED_TARGETS ${name})
  if(ARG_HEADERS)
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane/${name}
      COMPONENT dev)
    # The same layout in the build tree, as links to the sources, so that a
    # project using the build tree includes them the same way.
    set(_layout "${PROJECT_BINARY_DIR}/include/orvane/${name}")
    file(MAKE_DIRECTORY "${_layout}")
    foreach(_header IN LISTS ARG_HEADERS)
      get_filename_component(_path "${_header}" ABSOLUTE)
      get_filename_component(_file "${_header}" NAME)
      file(CREATE_LINK "${_path}" "${_layout}/${_file}" SYMBOLIC)
    endforeach()
    if(ARG_SOURCES)
      target_include_directories(${name} PUBLIC "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>")
    else()
      target_include_directories(${name} INTERFACE "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>")
    endif()
  endif()
endfunction()

# Warnings for executables, tests and the Python module.
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE ${ORVANE_WARNING_OPTIONS})
endfunction()

# Everything below the desktop program stays free of Qt: fail the
# configuration when a module links it.
function(orvane_forbid_qt target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  get_target_property(_ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(_lib IN LISTS _libs _ilibs)
    if(_lib MATCHES "Qt5|GUISupportQt")
      message(FATAL_ERROR "${target} must not depend on Qt (${_lib})")
    endif()
  endforeach()
endfunction()

# Installs a manual page (section from its suffix) compressed, as Debian
# keeps them.
function(orvane_install_manual page)
  get_filename_component(_name "${page}" NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" _section "${_name}")
  set(_compressed "${CMAKE_CURRENT_BINARY_DIR}/${_name}.gz")
  add_custom_command(OUTPUT "${_compressed}"
    COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/${page}" > "${_compressed}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${page}"
    COMMENT "Compressing the manual page ${_name}")
  add_custom_target(manual_${_name} ALL DEPENDS "${_compressed}")
  if(ARGC GREATER 1)
    install(FILES "${_compressed}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section}
      COMPONENT ${ARGV1})
  else()
    install(FILES "${_compressed}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
  endif()
endfunction()
