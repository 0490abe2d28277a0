// The subcommands made from the operation registry, walked from the
// registry itself: each one is there with the declared defaults, `ops
// --json` describes them all, the README lists them, and failures exit
// with 1, say why and write nothing.

#include "CliRunner.h"

#include <OperationRegistry.h>
#include <TestData.h>

#include <vtk_jsoncpp.h>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <sys/wait.h>

using namespace orvane;

namespace fs = std::filesystem;
using orvane_test::TempDir;

namespace
{
class OperationsCli : public ::testing::Test
{
protected:
  RunResult Run(const std::vector<std::string>& args) const
  {
    return RunCli(args, this->Streams.Path());
  }
  std::string In(const std::string& name) const { return this->Work.File(name); }
  // Writes `data` as a legacy VTK file in the work folder.
  std::string Write(const std::string& name, vtkPolyData* data) const
  {
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputData(data);
    writer->SetFileName(this->In(name).c_str());
    EXPECT_EQ(writer->Write(), 1);
    return this->In(name);
  }

  TempDir Streams;
  TempDir Work;
};

// The line of the help that offers `flag` ("  -o,--output TEXT  ..."), or "".
std::string HelpLine(const std::string& help, const std::string& flag)
{
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line))
  {
    std::istringstream words(line);
    std::string names;
    words >> names;
    std::istringstream split(names);
    for (std::string name; std::getline(split, name, ',');)
    {
      if (name == flag)
      {
        return line;
      }
    }
  }
  return std::string();
}
} // namespace

TEST_F(OperationsCli, EverySubcommandOffersTheDeclaredOptionsAndDefaults)
{
  for (const orvane::Operation& operation : orvane::Operations())
  {
    if (!operation.CommandLine.SwitchFlag.empty())
    {
      continue;
    }
    SCOPED_TRACE(operation.Id);
    std::vector<std::string> args;
    std::istringstream path(operation.SubcommandPath());
    for (std::string word; path >> word;)
    {
      args.push_back(word);
    }
    args.push_back("--help");
    const RunResult run = this->Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find(operation.Help), std::string::npos);
    for (const orvane::ParameterDeclaration& parameter : operation.Parameters)
    {
      SCOPED_TRACE(parameter.Name);
      const std::string flag = parameter.Flag.empty() ? "--" + parameter.Name : parameter.Flag;
      const std::string line = HelpLine(run.Out, flag);
      if (!parameter.OnCommandLine)
      {
        // Unless an output's file switches it on (--visualise).
        const bool output = std::any_of(operation.Outputs.begin(), operation.Outputs.end(),
          [&flag](const orvane::OutputDeclaration& o) { return o.Flag == flag; });
        EXPECT_EQ(line.empty(), !output) << "dialog-only parameter offered";
        continue;
      }
      ASSERT_NE(line, "");
      const bool shown = parameter.Type != orvane::ParameterType::Bool && !parameter.Required &&
        !parameter.Automatic &&
        !(parameter.Type == orvane::ParameterType::Text &&
          std::get<std::string>(parameter.Default).empty());
      if (shown)
      {
        const std::string value = orvane::FormatParameterValue(parameter, parameter.Default);
        EXPECT_NE(line.find("=" + value), std::string::npos) << line;
      }
      if (!parameter.NegativeFlag.empty())
      {
        EXPECT_NE(HelpLine(run.Out, parameter.NegativeFlag), "");
      }
      // The declared name is a flag as well (as Python and plans spell it),
      // with its opposite where another spelling stands for it.
      if (parameter.Type == orvane::ParameterType::Bool)
      {
        EXPECT_NE(HelpLine(run.Out, "--" + parameter.Name), "");
        if (!parameter.Flag.empty())
        {
          EXPECT_NE(HelpLine(run.Out, "--no-" + parameter.Name), "");
        }
      }
    }
    for (const orvane::OutputDeclaration& output : operation.Outputs)
    {
      const std::string flag = output.Flag.substr(output.Flag.rfind(',') + 1);
      EXPECT_NE(HelpLine(run.Out, flag), "") << flag;
    }
  }
}

TEST_F(OperationsCli, OpsJsonDescribesTheWholeRegistry)
{
  const RunResult run = this->Run({ "ops", "--json" });
  ASSERT_EQ(run.Status, 0) << run.Err;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream text(run.Out);
  ASSERT_TRUE(Json::parseFromStream(builder, text, &root, &errors)) << errors;
  const Json::Value& operations = root["operations"];
  ASSERT_TRUE(operations.isArray());
  ASSERT_EQ(operations.size(), orvane::Operations().size());
  Json::ArrayIndex k = 0;
  for (const orvane::Operation& operation : orvane::Operations())
  {
    const Json::Value& entry = operations[k++];
    SCOPED_TRACE(operation.Id);
    EXPECT_EQ(entry["id"].asString(), operation.Id);
    EXPECT_EQ(entry["label"].asString(), operation.Label);
    EXPECT_EQ(entry["help"].asString(), operation.Help);
    EXPECT_EQ(entry["inputs"].size(), operation.Inputs.size());
    ASSERT_EQ(entry["parameters"].size(), operation.Parameters.size());
    Json::ArrayIndex p = 0;
    for (const orvane::ParameterDeclaration& parameter : operation.Parameters)
    {
      const Json::Value& declared = entry["parameters"][p++];
      SCOPED_TRACE(parameter.Name);
      EXPECT_EQ(declared["name"].asString(), parameter.Name);
      EXPECT_EQ(declared["label"].asString(), parameter.Label);
      EXPECT_EQ(declared["type"].asString(), orvane::ParameterTypeName(parameter.Type));
      EXPECT_EQ(declared.isMember("min"), parameter.Minimum.has_value());
      EXPECT_EQ(declared.isMember("max"), parameter.Maximum.has_value());
      EXPECT_EQ(declared.isMember("choices"), parameter.Type == orvane::ParameterType::Choice);
      const Json::Value& value = declared["default"];
      switch (parameter.Type)
      {
        case orvane::ParameterType::Bool:
          EXPECT_EQ(value.asBool(), std::get<bool>(parameter.Default));
          break;
        case orvane::ParameterType::Int:
          EXPECT_EQ(value.asInt(), std::get<int>(parameter.Default));
          break;
        case orvane::ParameterType::Real:
          EXPECT_EQ(value.asDouble(), std::get<double>(parameter.Default));
          break;
        case orvane::ParameterType::Vector3:
          ASSERT_EQ(value.size(), 3u);
          EXPECT_EQ(value[1].asDouble(), std::get<orvane::Vector3>(parameter.Default)[1]);
          break;
        default:
          EXPECT_EQ(value.asString(), orvane::FormatParameterValue(parameter, parameter.Default));
          break;
      }
    }
  }

  // Without --json: one line per operation.
  const RunResult list = this->Run({ "ops" });
  ASSERT_EQ(list.Status, 0);
  EXPECT_EQ(static_cast<std::size_t>(std::count(list.Out.begin(), list.Out.end(), '\n')),
    orvane::Operations().size());
  EXPECT_NE(list.Out.find("crop-box"), std::string::npos);
}

TEST_F(OperationsCli, TheReadmeListsNoSubcommandThatIsNotThere)
{
  std::ifstream readme(ORVANE_README);
  ASSERT_TRUE(readme);
  std::set<std::string> listed;
  std::string line;
  bool inTable = false;
  const std::regex command("`([a-z][a-z-]*)( [a-z|]+)?[ `]");
  while (std::getline(readme, line))
  {
    if (line.rfind("| Subcommand |", 0) == 0)
    {
      inTable = true;
      continue;
    }
    if (inTable && line.rfind("|", 0) != 0)
    {
      break;
    }
    if (!inTable || line.rfind("|---", 0) == 0)
    {
      continue;
    }
    const std::string first = line.substr(0, line.find('|', 1));
    for (std::sregex_iterator m(first.begin(), first.end(), command), end; m != end; ++m)
    {
      listed.insert((*m)[1]);
    }
  }
  ASSERT_FALSE(listed.empty());
  // `orvane-cli ops` lists every operation; the table may leave some out
  // but names none that is not there.
  std::set<std::string> made;
  for (const orvane::Operation& operation : orvane::Operations())
  {
    made.insert(operation.SubcommandPath().substr(0, operation.SubcommandPath().find(' ')));
  }
  for (const std::string& name : listed)
  {
    EXPECT_EQ(made.count(name), 1u) << name;
  }
}

TEST_F(OperationsCli, FailuresExitWithOneSayWhyAndWriteNothing)
{
  // Points without cells, an empty object, a sphere.
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 50; ++i)
  {
    points->InsertNextPoint(i, i % 7, i % 3);
  }
  vtkNew<vtkPolyData> bare;
  bare->SetPoints(points);
  const std::string cloud = this->Write("cloud.vtk", bare);
  vtkNew<vtkPolyData> none;
  none->SetPoints(vtkNew<vtkPoints>());
  vtkNew<vtkXMLPolyDataWriter> xml;
  xml->SetInputData(none);
  const std::string empty = this->In("empty.vtp");
  xml->SetFileName(empty.c_str());
  ASSERT_EQ(xml->Write(), 1);
  const std::string out = this->In("out.vtk");

  for (const char* command : { "decimate", "smooth", "subdivide", "close-holes", "feature-edges" })
  {
    SCOPED_TRACE(command);
    const RunResult run = this->Run({ command, cloud, "-o", out });
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("Selected object \"cloud\" has no polygons"), std::string::npos)
      << run.Err;
    EXPECT_FALSE(fs::exists(out));
  }

  // Every operation on an empty object: the values the command line needs
  // are given their declared defaults.
  for (const orvane::Operation& operation : orvane::Operations())
  {
    if (operation.Inputs.empty() || !operation.CommandLine.SwitchFlag.empty())
    {
      continue;
    }
    SCOPED_TRACE(operation.Id);
    std::vector<std::string> args = { operation.SubcommandPath() };
    for (const orvane::InputDeclaration& input : operation.Inputs)
    {
      if (input.OnCommandLine)
      {
        args.push_back(empty);
      }
    }
    args.insert(args.end(), { "-o", out });
    for (const orvane::ParameterDeclaration& parameter : operation.Parameters)
    {
      if (parameter.Required)
      {
        args.push_back("--" + parameter.Name);
        std::istringstream words(orvane::FormatParameterValue(parameter, parameter.Default));
        for (std::string word; words >> word;)
        {
          args.push_back(word);
        }
      }
    }
    const RunResult run = this->Run(args);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(
      run.Err.find("Selected object \"empty\" is empty (it has no points)"), std::string::npos)
      << run.Err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(OperationsCli, TheLogLevelsOfTheCommandLine)
{
  // Closest points keeps no lines: the user is warned, the run goes on.
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  for (vtkIdType i = 0; i < 4; ++i)
  {
    points->InsertNextPoint(static_cast<double>(i), 0, 0);
  }
  const vtkIdType segment[4] = { 0, 1, 2, 3 };
  lines->InsertNextCell(4, segment);
  vtkNew<vtkPolyData> polyline;
  polyline->SetPoints(points);
  polyline->SetLines(lines);
  const std::string line = this->Write("line.vtk", polyline);
  const std::string out = this->In("kept.vtk");
  const char* const warning = "warning: Lines and Strips will be lost in the resulting object";

  const RunResult plain =
    this->Run({ "closest-points", line, line, "-o", out, "--max-distance", "1" });
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_NE(plain.Err.find(warning), std::string::npos) << plain.Err;

  const RunResult quiet =
    this->Run({ "-q", "closest-points", line, line, "-o", out, "--max-distance", "1" });
  ASSERT_EQ(quiet.Status, 0) << quiet.Err;
  EXPECT_EQ(quiet.Err, "");

  // Details of the work only with -v.
  const std::string sphere = this->Write("sphere.vtk", orvane_test::MakeSphere());
  const char* const detail = "Compute local PCA by searching in a radius of";
  const RunResult normal = this->Run({ "pca-normals", sphere, "-o", this->In("n.vtk") });
  ASSERT_EQ(normal.Status, 0) << normal.Err;
  EXPECT_EQ(normal.Err.find(detail), std::string::npos) << normal.Err;
  EXPECT_NE(normal.Err.find("Normals (at "), std::string::npos) << normal.Err;
  const RunResult verbose = this->Run({ "pca-normals", sphere, "-o", this->In("n.vtk"), "-v" });
  EXPECT_NE(verbose.Err.find(detail), std::string::npos) << verbose.Err;

  // After the subcommand too; quiet and verbose exclude each other.
  EXPECT_EQ(
    this->Run({ "closest-points", line, line, "-o", out, "--max-distance", "1", "-q" }).Err, "");
  EXPECT_EQ(this->Run({ "-q", "-v", "ops" }).Status, 2);
}

TEST_F(OperationsCli, CropBoxIsOnTheCommandLineFromItsDeclarationAlone)
{
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 10; ++i)
  {
    points->InsertNextPoint(i, 0, 0);
  }
  vtkNew<vtkPolyData> row;
  row->SetPoints(points);
  const std::string in = this->Write("row.vtk", row);
  const RunResult run = this->Run({ "crop-box", in, "-o", this->In("kept.txt"), "--min", "2", "-1",
    "-1", "--max", "5.5", "1", "1" });
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::ifstream kept(this->In("kept.txt"));
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;

  const RunResult missing =
    this->Run({ "crop-box", in, "-o", this->In("x.vtk"), "--min", "0", "0", "0" });
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("--max"), std::string::npos) << missing.Err;
}

TEST_F(OperationsCli, CtrlCCancelsTheRunningOperationAndWritesNothing)
{
  const std::string in = this->Write("sphere.vtk", orvane_test::MakeSphere(1.0, 0, 0, 0, 100));
  const std::string out = this->In("surface.vtk");
  // The program is held where the operation reports its first stage, and
  // interrupted there.
  HeldCli cli({ "reconstruct", in, "-o", out, "--input-type", "0" }, this->In("stdout.txt"));
  ASSERT_TRUE(cli.WaitUntilHeld()) << cli.Finish().Err;
  ::kill(cli.Pid(), SIGINT);
  const RunResult result = cli.Finish();
  EXPECT_EQ(result.Err.rfind("Markov Random Field Surface Reconstruction (at", 0), 0u)
    << result.Err;
  EXPECT_EQ(result.Status, 1) << result.Err;
  EXPECT_NE(result.Err.find("Cancelled"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.find("Distance field (at"), std::string::npos) << result.Err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(OperationsCli, AFailingCommandLeavesNoneOfItsOutputsAndNoTemporaryFile)
{
  const std::string sphere = this->Write("sphere.vtk", orvane_test::MakeSphere(1.0, 0, 0, 0, 20));
  fs::create_directory(this->In("folder"));
  const std::set<std::string> before = { "sphere.vtk", "folder" };
  auto entries = [this] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(this->Work.Path()))
    {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  struct Case
  {
    const char* What;
    std::vector<std::string> Args;
    int Status;
    const char* Message;
  };
  const std::vector<Case> cases = {
    { "side output in a missing folder",
      { "transform", sphere, "-o", this->In("out.vtk"), "--matrix-out", this->In("nodir/m.txt") },
      2, "does not exist" },
    { "main output in a missing folder",
      { "transform", sphere, "-o", this->In("nodir/out.vtk"), "--matrix-out", this->In("m.txt") },
      2, "does not exist" },
    { "unknown extension",
      { "transform", sphere, "-o", this->In("out.nosuch"), "--matrix-out", this->In("m.txt") }, 2,
      "no format is written as .nosuch" },
    { "output is a folder",
      { "transform", sphere, "-o", this->In("folder"), "--matrix-out", this->In("m.txt") }, 2,
      "is a folder" },
    { "registration with a side output in a missing folder",
      { "icp", sphere, sphere, "-o", this->In("moved.vtk"), "--matrix-out",
        this->In("nodir/m.txt") },
      2, "does not exist" },
    { "a write that fails after the work (coordinates beyond a double)",
      { "transform", sphere, "-o", this->In("out.vtk"), "--matrix-out", this->In("m.txt"),
        "--scale", "1e308", "--translation", "1e308", "0", "0" },
      1, "Could not write" },
    { "a format that cannot hold the result, with the writer's reason",
      { "transform", sphere, "-o", this->In("out.xyz"), "--matrix-out", this->In("m.txt") }, 1,
      "holds points only" },
    { "conversion into a missing folder, refused before reading",
      { "convert", this->In("no-such-input.vtk"), this->In("nodir/out.ply") }, 2,
      "does not exist" },
    { "conversion to an unknown extension", { "convert", sphere, this->In("out.nosuch") }, 2,
      "no format is written as .nosuch" },
    { "conversion to a format that cannot hold the object",
      { "convert", sphere, this->In("out.xyz") }, 1, "holds points only" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    const RunResult run = this->Run(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_EQ(entries(), before);
  }

  // Interrupted twice: the second Ctrl-C ends the program at once, and
  // takes away whatever it had begun to write.
  HeldCli cli({ "reconstruct", sphere, "-o", this->In("surface.vtk"), "--input-type", "0" },
    this->Streams.File("held.txt"));
  ASSERT_TRUE(cli.WaitUntilHeld()) << cli.Finish().Err;
  ::kill(cli.Pid(), SIGINT);
  ::kill(cli.Pid(), SIGINT);
  const RunResult interrupted = cli.Finish();
  EXPECT_NE(interrupted.Status, 0) << interrupted.Err;
  EXPECT_EQ(entries(), before);
}

TEST_F(OperationsCli, RunTakesAPlanOfStepsOverManyInputsAndWritesAllOrNothing)
{
  fs::create_directories(this->In("dayA"));
  fs::create_directories(this->In("dayB"));
  // Two inputs of one name in two folders, and a mesh the last step
  // compares with.
  const std::string a = this->Write("dayA/scan.vtk", orvane_test::MakeSphere(1.0, 0, 0, 0, 16));
  const std::string b = this->Write("dayB/scan.vtk", orvane_test::MakeSphere(1.1, 0, 0, 0, 16));
  this->Write("reference.vtk", orvane_test::MakeSphere(1.05, 0, 0, 0, 24));
  const auto plan = [this](const std::string& name, const std::string& json) {
    std::ofstream(this->In(name)) << json;
    return this->In(name);
  };
  const std::string good = plan("plan.json",
    R"({"steps": [{"op": "decimate", "args": {"reduction": 0.5}},
                  {"op": "compare", "with": "reference.vtk"}],
        "output": "{stem}_compared.vtp"})");
  RunResult run = this->Run({ "run", good, a, b, "-o", this->In("out") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::exists(this->In("out/dayA/scan_compared.vtp")));
  EXPECT_TRUE(fs::exists(this->In("out/dayB/scan_compared.vtp")));

  // A plan is checked whole before any input is read: exit 2, nothing made.
  const struct
  {
    const char* Json;
    const char* Reason;
  } bad[] = {
    { R"({"steps": [{"op": "reconstruct", "args": {"triangle-size-factor": 1000}}]})",
      "must be between" },
    { R"({"steps": [{"op": "reconstruct", "args": {"input-type": "zero"}}]})", "whole number" },
    { R"({"steps": [{"op": "reconstruct", "args": {"speed": 2}}]})", "no parameter speed" },
    { R"({"steps": [{"op": "cut"}]})", "needs the parameter origin" },
    { R"({"steps": [{"op": "compare", "with": "nowhere.vtk"}]})", "does not exist" },
    { R"({"steps": [{"op": "decimate"}], "output": "{nm}.vtk"})", "unknown placeholder {nm}" },
    { R"({"steps": [{"op": "decimate"}], "output": "{stem}.abc"})", "no format is written" },
    { R"({"steps": []})", "at least one step" },
    { R"(not json)", "not JSON" },
  };
  for (const auto& c : bad)
  {
    SCOPED_TRACE(c.Json);
    run = this->Run({ "run", plan("bad.json", c.Json), a, "-o", this->In("refused") });
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(this->In("refused")));
  }
  // Old spellings of a flag are taken by their declared meaning.
  run = this->Run({ "run", plan("old.json", R"({"steps": [{"op": "reconstruct",
    "args": {"bloomenthal": false, "voting_only": false, "triangle_size_factor": 0.5}}]})"),
    a, "-o", this->In("old") });
  EXPECT_EQ(run.Status, 0) << run.Err;

  // One result for two inputs is refused before the work; a failing input
  // leaves no result of the others and no folder.
  run = this->Run({ "run", good, a, a, "-o", this->In("twice") });
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("another input's as well"), std::string::npos) << run.Err;
  const std::string cloud = this->Write("cloud.vtk", orvane_test::MakePointCloud({ { 0, 0, 0 } }));
  run = this->Run({ "run", plan("normals.json", R"({"steps": [{"op": "visualise-normals"}]})"), a,
    cloud, "-o", this->In("failed") });
  EXPECT_EQ(run.Status, 1);
  EXPECT_FALSE(fs::exists(this->In("failed")));
}

TEST_F(OperationsCli, SeveralInputsGoIntoAFolderOneResultEachOrNone)
{
  fs::create_directories(this->In("dayA"));
  fs::create_directories(this->In("dayB"));
  const std::string a = this->Write("dayA/scan.vtk", orvane_test::MakeSphere(1.0, 0, 0, 0, 12));
  const std::string b = this->Write("dayB/scan.vtk", orvane_test::MakeSphere(2.0, 0, 0, 0, 12));
  RunResult run = this->Run({ "decimate", a, b, "-o", this->In("out/") });
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::exists(this->In("out/dayA/scan.vtk")));
  EXPECT_TRUE(fs::exists(this->In("out/dayB/scan.vtk")));

  const struct
  {
    std::vector<std::string> Args;
    int Status;
    const char* Reason;
  } refused[] = {
    { { "decimate", a, b, "-o", this->In("one.vtk") }, 2, "need --output DIR/" },
    { { "decimate", a, a, "-o", this->In("twice/") }, 2, "given twice" },
    { { "reconstruct", a, b, "-o", this->In("r/"), "--surface-out", this->In("s.vtk") }, 2,
      "only --output DIR/" },
    { { "decimate", a, b, "-o", this->In("nodir/deeper/") }, 2, "does not exist" },
    // The second input fails: the first one's result is not written either.
    { { "visualise-normals", a,
        this->Write("bare.vtk", orvane_test::MakePointCloud({ { 0, 0, 0 } })), "-o",
        this->In("failed/") },
      1, "normals" },
  };
  for (const auto& c : refused)
  {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    run = this->Run(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << run.Err;
  }
  for (const char* never : { "one.vtk", "twice", "r", "s.vtk", "nodir", "failed" })
  {
    EXPECT_FALSE(fs::exists(this->In(never))) << never;
  }
}
