# The process-wide multi-stage timer. Its source is compiled into
# vtkExtensionLib (see vtkExtensionLib/Registration.cmake) because the
# constrained ICP transform there times its stages with it, and
# vtkExtensionLib sits below this module; listing the header here installs it
# with the rest of the reconstruction headers.
list(APPEND reconstruction_HEADERS CMultiTimer.h)
