# Install rules and the package configuration that lets another CMake project
# call find_package(Orvane) and link Orvane::scene and the other modules.
include(CMakePackageConfigHelpers)

get_property(_orvane_targets GLOBAL PROPERTY ORVANE_EXPORTED_TARGETS)
install(TARGETS ${_orvane_targets} orvane_vnl
  EXPORT OrvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OrvaneTargets
  NAMESPACE Orvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)

string(REPLACE ";" " " ORVANE_VTK_COMPONENTS_STR "${ORVANE_VTK_COMPONENTS}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/OrvaneConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/OrvaneConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)
write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/OrvaneConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/OrvaneConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/OrvaneConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)

# The build tree can be used directly as well (Orvane_DIR=<build>).
export(EXPORT OrvaneTargets NAMESPACE Orvane::
  FILE "${CMAKE_CURRENT_BINARY_DIR}/OrvaneTargets.cmake")
