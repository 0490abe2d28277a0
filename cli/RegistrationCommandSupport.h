#pragma once
// Shared by the registration and comparison subcommands: two files read into
// one scene, results written through the scene's write dispatch.

#include "Commands.h"

#include <C3DScene.h>

#include <iostream>
#include <string>

namespace registration_commands
{
/// Reads `first` and then `second` into `scene`; the first object of each
/// file is the operand. False (reported on standard error) when a file
/// cannot be read.
inline bool ReadTwo(C3DScene& scene, const std::string& first, const std::string& second,
  unsigned int& firstIndex, unsigned int& secondIndex)
{
  firstIndex = static_cast<unsigned int>(scene.GetNumberOfSurfaces());
  if (!scene.ReadSurfaceFile(first))
  {
    std::cerr << "Could not read " << first << std::endl;
    return false;
  }
  secondIndex = static_cast<unsigned int>(scene.GetNumberOfSurfaces());
  if (!scene.ReadSurfaceFile(second))
  {
    std::cerr << "Could not read " << second << std::endl;
    return false;
  }
  return true;
}

/// Writes object `index` with its normals and scalars (the geometry is
/// already in world coordinates).
inline bool WriteResult(C3DScene& scene, unsigned int index, const std::string& path)
{
  if (!scene.WriteSurfaceFile(index, path, false, false, true, true))
  {
    std::cerr << "Could not write " << path << std::endl;
    return false;
  }
  return true;
}
} // namespace registration_commands
