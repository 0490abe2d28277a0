#include "Commands.h"

#include <C3DScene.h>
#include <MessageSink.h>

const std::vector<CommandDefinition>& CommandTable()
{
  // To add a subcommand: write its Define function in a new source file,
  // declare it in Commands.h and add a row here.
  static const std::vector<CommandDefinition> table = {
    // Registration and comparison.
    { "compare", "Distances from a surface to a triangulated surface, with statistics",
      &DefineCompareCommand },
    { "icp", "Register a surface rigidly onto another by iterative closest points",
      &DefineICPCommand },
    { "project", "Move the points of a surface onto the closest points of another",
      &DefineProjectCommand },
    { "closest-points", "Keep the points of an object that lie closest to another object",
      &DefineClosestPointsCommand },
    { "merge-points", "Merge the points of two objects into one point cloud",
      &DefineMergePointsCommand },

    { "info", "Print the name and statistics of every object in each file",
      &DefineInfoCommand },
    { "convert", "Read a surface file and write it in the format given by the output extension",
      &DefineConvertCommand },
  };
  return table;
}

std::unique_ptr<C3DScene> CommandContext::NewScene() const
{
  auto scene = std::make_unique<C3DScene>(this->ColorFile);
  scene->SetMessageSink(std::make_shared<CStderrMessageSink>());
  scene->InitScene();
  return scene;
}
