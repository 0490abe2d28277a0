# Registration and comparison: constrained ICP, direct-quaternion landmark
# fit, surface difference and projection, with their search structures.
list(APPEND vtkExtensionLib_SOURCES
  ClosestCellTree.cxx
  RegistrationHelpers.cxx
  vtkConstrainedICPTransform.cxx
  vtkLandmarkTransformDirectQuart.cxx
  vtkPolyDataDifference.cxx
  vtkPolyDataProjection.cxx
  # The process-wide stage timer lives with the reconstruction code but is
  # compiled here: the constrained ICP times its stages with it, and this
  # library sits below the reconstruction module.
  ${CMAKE_CURRENT_LIST_DIR}/../reconstruction/CMultiTimer.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ClosestCellTree.h
  RegistrationHelpers.h
  vtkConstrainedICPTransform.h
  vtkLandmarkTransformDirectQuart.h
  vtkPolyDataDifference.h
  vtkPolyDataProjection.h)
set_property(SOURCE vtkConstrainedICPTransform.cxx APPEND PROPERTY
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/../reconstruction)
