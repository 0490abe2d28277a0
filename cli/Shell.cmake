# Subcommands that talk to the desktop program. The socket path and message
# layout come from the file-passing rules of core/, which the program uses
# too.
list(APPEND cli_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/SendCommand.cxx)
