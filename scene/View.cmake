# The view as a whole: camera presets and files, pictures, scene export.
list(APPEND scene_sources SceneView.cxx MovieCapture.cxx)
list(APPEND scene_headers SceneView.h MovieCapture.h)
