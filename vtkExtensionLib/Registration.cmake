# Registration and comparison: constrained ICP, direct-quaternion landmark
# fit, surface difference and projection, with their search structures.
list(APPEND vtkExtensionLib_SOURCES
  ClosestCellTree.cxx
  RegistrationHelpers.cxx
  vtkConstrainedICPTransform.cxx
  vtkLandmarkTransformDirectQuart.cxx
  vtkPolyDataDifference.cxx
  vtkPolyDataProjection.cxx)
list(APPEND vtkExtensionLib_HEADERS
  ClosestCellTree.h
  RegistrationHelpers.h
  vtkConstrainedICPTransform.h
  vtkLandmarkTransformDirectQuart.h
  vtkPolyDataDifference.h
  vtkPolyDataProjection.h)
