# Subcommands that talk to the desktop program. The socket path and message
# layout come from the program's own (Qt-free) file-passing rules.
list(APPEND cli_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/SendCommand.cxx
  ${PROJECT_SOURCE_DIR}/app/FilePassing.cxx
  ${PROJECT_SOURCE_DIR}/app/FilePassing.h)
