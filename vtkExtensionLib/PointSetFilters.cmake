# Point-set filters: normals by local PCA, their orientation by voting, and
# the covered-point marking and cropping of reconstructed surfaces.
list(APPEND vtkExtensionLib_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PointNeighbourSearch.cxx
  ${CMAKE_CURRENT_LIST_DIR}/NearestNeighbourTable.cxx
  ${CMAKE_CURRENT_LIST_DIR}/SpatialOrder.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataPCANormals.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataOrientNormalsByVoting.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataMarkCoveredCells.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkCropPolyData.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/PointNeighbourSearch.h
  ${CMAKE_CURRENT_LIST_DIR}/NearestNeighbourTable.h
  ${CMAKE_CURRENT_LIST_DIR}/SpatialOrder.h
  ${CMAKE_CURRENT_LIST_DIR}/RobustStatistics.h
  ${CMAKE_CURRENT_LIST_DIR}/SymmetricEigen3.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataPCANormals.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataOrientNormalsByVoting.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataMarkCoveredCells.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkCropPolyData.h)
