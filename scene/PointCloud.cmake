# Point-cloud operations of the scene (methods of C3DScene).
list(APPEND scene_sources ScenePointCloudOperations.cxx)
