# Point-cloud subcommands: PCA normals and surface reconstruction.
list(APPEND cli_sources
  PCANormalsCommand.cxx
  ReconstructCommand.cxx)
