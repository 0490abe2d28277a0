# Non-manifold repair ahead of the remesher.
list(APPEND vtkExtensionLib_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vtkRemoveNonManifoldCells.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/vtkRemoveNonManifoldCells.h)
