# Geometry operations of the scene (methods of C3DScene).
list(APPEND scene_sources SceneGeometryOperations.cxx)
