# The five-stage MRF surface reconstruction pipeline.
list(APPEND reconstruction_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CMRFSurfaceReconstruction.cxx)
list(APPEND reconstruction_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/CMRFSurfaceReconstruction.h)
