# Install rules, the package configuration that lets another CMake project
# call find_package(Orvane) and link Orvane::scene and the other modules, and
# the Debian packages made by `cpack -G DEB` (or the "package" target):
#   orvane-cli      the command-line tool and the default colours, without Qt
#   orvane          the desktop program, its desktop entry, icon and file
#                   types, the guide
#   python3-orvane  the Python module and its batch runner
#   orvane-dev      the static libraries, headers and CMake package
include(CMakePackageConfigHelpers)

get_property(_orvane_targets GLOBAL PROPERTY ORVANE_EXPORTED_TARGETS)
install(TARGETS ${_orvane_targets} orvane_vnl
  EXPORT OrvaneTargets
  COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OrvaneTargets
  NAMESPACE Orvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane
  COMPONENT dev)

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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane
  COMPONENT dev)

# The build tree can be used directly as well (Orvane_DIR=<build>).
export(EXPORT OrvaneTargets NAMESPACE Orvane::
  FILE "${CMAKE_CURRENT_BINARY_DIR}/OrvaneTargets.cmake")

# Documentation of each package: the copyright file and the changelog (a
# native package's changelog.gz), as Debian's tools expect.
set(_orvane_debian "${CMAKE_CURRENT_BINARY_DIR}/debian")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${_orvane_debian}/changelog" @ONLY)
execute_process(COMMAND gzip -9nc "${_orvane_debian}/changelog"
  OUTPUT_FILE "${_orvane_debian}/changelog.gz" RESULT_VARIABLE _orvane_gzip)
if(NOT _orvane_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the package changelog")
endif()
foreach(_package_component IN ITEMS orvane:programs orvane-cli:cli python3-orvane:python
  orvane-dev:dev)
  string(REPLACE ":" ";" _pair "${_package_component}")
  list(GET _pair 0 _package)
  list(GET _pair 1 _component)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${_orvane_debian}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT ${_component})
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane
  COMPONENT programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "Orvane developers")
set(CPACK_PACKAGE_CONTACT "Orvane developers <developers@orvane.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Installed with DESTDIR under the package's prefix /usr, so that the
# configuration lands in /etc/orvane.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs cli dev)
if(TARGET _orvane)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME orvane)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
# The programs' dependencies are read off their shared libraries; the
# desktop program shares the colours and the command line of orvane-cli.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "orvane-cli (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME orvane-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION science)
set(CPACK_DEBIAN_CLI_PACKAGE_SHLIBDEPS ON)
# Drawing needs an X server; orvane-cli render and movie start Xvfb when no
# display is set, and say so when there is none.
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "xvfb, xauth")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/conffiles")
set(CPACK_DEBIAN_CLI_DESCRIPTION
"3D scan processing tools for the command line
Orvane views, processes, registers and reconstructs 3D surfaces and point
clouds from 3D scanners.

This package holds the command-line tool (orvane-cli), which runs every
operation of the desktop program on files and makes pictures and movies
without a window, and the default object colours. It needs no Qt, so it
suits servers without a desktop.")

if(TARGET _orvane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orvane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
# The compiled part is built for this Python.
math(EXPR _orvane_python_next "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${_orvane_python_next}), python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed, python3-open3d")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"3D scan processing for Python
Orvane views, processes, registers and reconstructs 3D surfaces and point
clouds from 3D scanners.

This package holds the Python module orvane: every operation as a function
on objects with numpy arrays, reading and writing the files, and a batch
runner (python3 -m orvane.batch) for many scans on a Dask cluster.")
endif()
# Each package's description: its first line is the synopsis.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"3D scan viewer and surface processing tools
Orvane views, processes, registers and reconstructs 3D surfaces and point
clouds from 3D scanners: distances between surfaces, ICP registration,
PCA normals, resampling, hole closing and a reconstruction of a closed,
cropped surface from a point cloud.

This package holds the desktop program (orvane); the command-line tool is
in orvane-cli.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME orvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Static libraries: what a project linking them needs is named here.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "orvane-cli (= ${PROJECT_VERSION}), libvtk9-dev, libinsighttoolkit5-dev, libnanoflann-dev, libtbb-dev, liblzf-dev, libpng-dev, libjpeg-dev, libtiff-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"3D scan processing library (development files)
Orvane views, processes, registers and reconstructs 3D surfaces and point
clouds from 3D scanners.

This package holds the static libraries, headers and CMake package
(find_package(Orvane)) of its modules: core, hmesh, vtkExtensionLib,
formats, reconstruction and scene.")
include(CPack)
