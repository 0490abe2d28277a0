# Writers that produce the same files as VTK's own, only faster.
list(APPEND vtkExtensionLib_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vtkParallelPolyDataWriter.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/vtkParallelPolyDataWriter.h)
