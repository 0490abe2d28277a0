# Iso-surface extraction, non-manifold checks and remeshing.
list(APPEND reconstruction_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CImplicitPolygonizer.cxx
  ${CMAKE_CURRENT_LIST_DIR}/CZOLRemeshing.cxx
  ${CMAKE_CURRENT_LIST_DIR}/HMeshConversion.cxx
  ${CMAKE_CURRENT_LIST_DIR}/ImplicitField.cxx
  ${CMAKE_CURRENT_LIST_DIR}/IsoSurface.cxx
  ${CMAKE_CURRENT_LIST_DIR}/MeshChecks.cxx)
list(APPEND reconstruction_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/CImplicitPolygonizer.h
  ${CMAKE_CURRENT_LIST_DIR}/CZOLRemeshing.h
  ${CMAKE_CURRENT_LIST_DIR}/HMeshConversion.h
  ${CMAKE_CURRENT_LIST_DIR}/ImplicitField.h
  ${CMAKE_CURRENT_LIST_DIR}/IsoSurface.h
  ${CMAKE_CURRENT_LIST_DIR}/MeshChecks.h)
