# Third-party packages, all from Debian 12.

# Debian's VTK exports a target that refers to MPI::MPI_C.
find_package(MPI REQUIRED COMPONENTS C)

set(ORVANE_VTK_COMPONENTS
  CommonCore CommonDataModel CommonExecutionModel CommonMath CommonMisc
  CommonSystem CommonTransforms CommonComputationalGeometry
  FiltersCore FiltersGeneral FiltersModeling FiltersSources FiltersGeometry
  FiltersHybrid FiltersExtraction FiltersPoints
  IOCore IOLegacy IOXML IOXMLParser IOPLY IOGeometry IOImage IOImport IOExport IOMovie
  ImagingCore ImagingHybrid ImagingSources ImagingGeneral
  RenderingCore RenderingOpenGL2 RenderingAnnotation RenderingLabel RenderingFreeType
  InteractionStyle InteractionWidgets)
set(_orvane_vtk_find ${ORVANE_VTK_COMPONENTS})
if(ORVANE_BUILD_APP)
  list(APPEND _orvane_vtk_find GUISupportQt)
endif()
find_package(VTK 9.1 REQUIRED COMPONENTS ${_orvane_vtk_find})
# The modules below the desktop program link these (never the Qt support).
list(TRANSFORM ORVANE_VTK_COMPONENTS PREPEND "VTK::" OUTPUT_VARIABLE ORVANE_VTK_TARGETS)

# VNL as shipped inside Debian's ITK 5.2, without the rest of ITK.
find_path(VNL_INCLUDE_DIR vnl/vnl_vector.h PATH_SUFFIXES ITK-5.2 REQUIRED)
set(_orvane_vnl_libs)
foreach(_lib itkvnl_algo-5.2 itkvnl-5.2 itkv3p_netlib-5.2 itkvcl-5.2)
  find_library(_orvane_lib_${_lib} NAMES ${_lib} REQUIRED)
  list(APPEND _orvane_vnl_libs ${_orvane_lib_${_lib}})
endforeach()
if(NOT TARGET Orvane::vnl)
  add_library(orvane_vnl INTERFACE)
  add_library(Orvane::vnl ALIAS orvane_vnl)
  set_target_properties(orvane_vnl PROPERTIES EXPORT_NAME vnl)
  target_include_directories(orvane_vnl SYSTEM INTERFACE
    "${VNL_INCLUDE_DIR}")
  target_link_libraries(orvane_vnl INTERFACE ${_orvane_vnl_libs})
endif()

# LZF (Debian's liblzf-dev) for the compressed data of PCD files.
find_path(LZF_INCLUDE_DIR lzf.h PATH_SUFFIXES liblzf)
find_library(LZF_LIBRARY NAMES lzf)
if(NOT LZF_INCLUDE_DIR OR NOT LZF_LIBRARY)
  message(FATAL_ERROR "LZF not found: install Debian's liblzf-dev (apt-get install liblzf-dev), "
    "which reading and writing PCD files needs")
endif()

find_package(CLI11 REQUIRED)

if(ORVANE_BUILD_APP)
  find_package(Qt5 REQUIRED COMPONENTS Widgets Network)
endif()

if(ORVANE_BUILD_PYTHON)
  # Debian's own python3 (with its numpy), not another one first on PATH.
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 CONFIG REQUIRED)
endif()

if(ORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVANE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
