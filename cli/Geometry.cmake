# Geometry subcommands: hole closing, resampling, normals, smoothing,
# decimation, subdivision, feature edges, connectivity, threshold, flip,
# merge and the primitives.
list(APPEND cli_sources
  GeometryCommandSupport.h
  GeometryCommandSupport.cxx
  CloseHolesCommand.cxx
  ResampleCommands.cxx
  NormalsCommand.cxx
  SmoothCommand.cxx
  DecimateCommand.cxx
  SubdivideCommand.cxx
  FeatureEdgesCommand.cxx
  ConnectivityCommand.cxx
  ThresholdCommand.cxx
  FlipCommand.cxx
  MergeCommand.cxx
  CreateCommand.cxx)
