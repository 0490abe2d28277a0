# File-format readers and writers: ARANZ point sets, raw text points, text
# point lists and 3dMD text exports.
list(APPEND vtkExtensionLib_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vtkARANZReader.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkARANZWriter.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkRawPolyWriter.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataTextReader.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtk3DMDTxtReader.cxx
  ${CMAKE_CURRENT_LIST_DIR}/FormatsTextParsing.h)
list(APPEND vtkExtensionLib_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/vtkARANZReader.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkARANZWriter.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkRawPolyWriter.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkPolyDataTextReader.h
  ${CMAKE_CURRENT_LIST_DIR}/vtk3DMDTxtReader.h)
