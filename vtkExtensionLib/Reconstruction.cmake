# Reconstruction filters of the library: the signed distance volume of an
# oriented point set. (The MRF regularisation of that volume sits with the
# MRF numerics in reconstruction/Numerics.cmake, which it needs.)
list(APPEND vtkExtensionLib_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vtkOrientedPointSetDistanceFilter2.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/vtkOrientedPointSetDistanceFilter2.h)
