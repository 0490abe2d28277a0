# MRF numerics: the energies of a distance volume, their conjugate-gradient
# cost, and the regularisation filter that uses them. The filter is a VTK
# class but lives here, beside the numerics and VNL it needs, since
# vtkExtensionLib sits below this module.
list(APPEND reconstruction_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CMRFEnergyComputer.cxx
  ${CMAKE_CURRENT_LIST_DIR}/CMRFCostFunction.cxx
  ${CMAKE_CURRENT_LIST_DIR}/vtkDistanceFieldMRFRegularisation.cxx)
list(APPEND reconstruction_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/CMRFEnergyComputer.h
  ${CMAKE_CURRENT_LIST_DIR}/CMRFCostFunction.h
  ${CMAKE_CURRENT_LIST_DIR}/vtkDistanceFieldMRFRegularisation.h)
