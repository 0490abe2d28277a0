# Displacement animation: the waveform generator and the scene's step.
list(APPEND scene_sources CAnimationFunctions.cxx SceneAnimationOperations.cxx)
list(APPEND scene_headers CAnimationFunctions.h)
