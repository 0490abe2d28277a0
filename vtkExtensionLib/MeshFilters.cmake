# Mesh and point-set filters: hole closing, point resampling and thinning,
# unused-point removal and the trapezoid source.
list(APPEND vtkExtensionLib_SOURCES
  vtkTesselateBoundaryLoops.cxx
  vtkPolyDataRandomResamplePoint.cxx
  vtkPolyDataResamplePoints.cxx
  vtkRemoveUnusedPolyDataPoints.cxx
  vtkTrapezoidSource.cxx)
list(APPEND vtkExtensionLib_HEADERS
  vtkTesselateBoundaryLoops.h
  vtkPolyDataRandomResamplePoint.h
  vtkPolyDataResamplePoints.h
  vtkRemoveUnusedPolyDataPoints.h
  vtkTrapezoidSource.h)
