# The operation registry: every user operation declared once, family by
# family, and the one way to run them.
list(APPEND scene_sources
  operations/Operation.cxx
  operations/OperationRegistry.cxx
  operations/DetachedRun.cxx
  operations/GeometryOperations.cxx
  operations/CreateOperations.cxx
  operations/RegistrationOperations.cxx
  operations/PointCloudOperations.cxx)
list(APPEND scene_headers
  operations/Operation.h
  operations/OperationRegistry.h
  operations/DetachedRun.h)
