# Registration and comparison subcommands.
list(APPEND cli_sources
  ${CMAKE_CURRENT_LIST_DIR}/RegistrationCommandSupport.h
  ${CMAKE_CURRENT_LIST_DIR}/CompareCommand.cxx
  ${CMAKE_CURRENT_LIST_DIR}/ICPCommand.cxx
  ${CMAKE_CURRENT_LIST_DIR}/ProjectCommand.cxx
  ${CMAKE_CURRENT_LIST_DIR}/ClosestPointsCommand.cxx
  ${CMAKE_CURRENT_LIST_DIR}/MergePointsCommand.cxx)
