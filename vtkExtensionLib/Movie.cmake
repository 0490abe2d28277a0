# Movie writers for the program's animations (VTK's IOMovie and IOImage).
list(APPEND vtkExtensionLib_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vtkMJPEGAVIWriter.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/vtkMJPEGAVIWriter.h)
