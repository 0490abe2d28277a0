#include "Commands.h"

#include <C3DScene.h>
#include <MessageSink.h>

const std::vector<CommandDefinition>& CommandTable()
{
  // To add a subcommand: write its Define function in a new source file,
  // declare it in Commands.h and add a row here.
  static const std::vector<CommandDefinition> table = {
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
