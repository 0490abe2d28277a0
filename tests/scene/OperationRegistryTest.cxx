// The operation registry: the declarations themselves, the checks before a
// run, failures that leave the scene as it was, roles of what is made, and
// defaults that follow the objects.

#include "OperationRegistry.h"
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <Progress.h>

#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace orvane;

using namespace orvane_test;
using orvane::OperationOutcome;
using orvane::ParameterValues;
using orvane::RunOperation;

namespace
{
// Each test gets a new fixture, so every scene starts with no objects and the first object added
// has index 0. The tests lean on this when they compare object counts and indexes with fixed
// numbers.
struct Registry : ::testing::Test
{
  Registry() { scene.InitScene(); }
  // Returns the index of the object just added. This holds because a new result object goes to the
  // end of the scene: the first call returns 0, the second 1.
  int Add(vtkPolyData* data, const std::string& name)
  {
    scene.NewResultObject(data, name);
    return scene.GetNumberOfObjects() - 1;
  }
  // The pointer is borrowed from the scene object and holds no reference, so fetch it after the
  // run whose result is to be looked at. The index must be a valid one: the cast would turn -1
  // into a huge unsigned number.
  vtkPolyData* Geometry(int index) const
  {
    return scene.GetSurface(static_cast<unsigned int>(index))->GetPolyData();
  }
  C3DScene scene;
};

// The points array exists but holds nothing, so a check has to look at the number of points and
// not just for a missing array.
vtkSmartPointer<vtkPolyData> Empty()
{
  auto empty = vtkSmartPointer<vtkPolyData>::New();
  empty->SetPoints(vtkNew<vtkPoints>());
  return empty;
}

// Strips the normals from the mesh that was passed in, not from a copy: the smart pointer
// parameter shares the caller's object, and the same object is returned.
vtkSmartPointer<vtkPolyData> WithoutNormals(vtkSmartPointer<vtkPolyData> data)
{
  data->GetPointData()->SetNormals(nullptr);
  return data;
}

// Points without any cell, as a scan often comes.
vtkSmartPointer<vtkPolyData> BarePoints()
{
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  // The sphere is gone at the end of this statement, but its points live on, since VTK counts
  // references and the cloud now holds one.
  cloud->SetPoints(MakeSphere(1.0, 0, 0, 0, 10)->GetPoints());
  return cloud;
}
} // namespace

TEST(Declarations, AreCompleteAndTheirDefaultsPassTheirOwnChecks)
{
  std::set<std::string> ids;
  for (const orvane::Operation& operation : orvane::Operations())
  {
    SCOPED_TRACE(operation.Id);
    // insert() gives false in its second member when the id was already in the set, so a duplicate
    // shows up at its second occurrence.
    EXPECT_TRUE(ids.insert(operation.Id).second) << "duplicate id";
    EXPECT_FALSE(operation.Label.empty());
    EXPECT_FALSE(operation.Help.empty());
    EXPECT_FALSE(operation.Family.empty());
    ASSERT_TRUE(operation.Body);
    std::set<std::string> names;
    for (const orvane::ParameterDeclaration& parameter : operation.Parameters)
    {
      SCOPED_TRACE(parameter.Name);
      EXPECT_TRUE(names.insert(parameter.Name).second) << "duplicate parameter";
      EXPECT_FALSE(parameter.Label.empty());
      EXPECT_FALSE(parameter.Help.empty());
      std::string why;
      // A default that broke its own range would make a run with no values given fail its checks.
      EXPECT_TRUE(orvane::CheckParameterValue(parameter, parameter.Default, why)) << why;
      // The text form reads back as the same value.
      orvane::ParameterValue back;
      ASSERT_TRUE(orvane::ParseParameterValue(
        parameter, orvane::FormatParameterValue(parameter, parameter.Default), back, why))
        << why;
      // The values are variants, so equality also compares the type held: a whole number that read
      // back as a real would differ even with the same amount. The parse is asserted first because
      // after a failed one there is nothing to compare.
      EXPECT_EQ(back, parameter.Default);
      // An empty name means that the parameter depends on no other. Otherwise the name must belong
      // to the same operation, as the lookup goes through that operation alone; the two names that
      // an output may carry follow the same rule.
      if (!parameter.EnabledBy.empty())
      {
        EXPECT_NE(operation.FindParameter(parameter.EnabledBy), nullptr);
      }
    }
    for (const orvane::OutputDeclaration& output : operation.Outputs)
    {
      if (!output.EnablesParameter.empty())
      {
        EXPECT_NE(operation.FindParameter(output.EnablesParameter), nullptr);
      }
      if (!output.NamesParameter.empty())
      {
        EXPECT_NE(operation.FindParameter(output.NamesParameter), nullptr);
      }
    }
  }
  // Every operation of the scene is there.
  for (const char* id : { "cut", "mirror", "flip", "merge", "normals", "smooth", "decimate",
         "subdivide", "feature-edges", "connectivity", "threshold", "close-holes", "create-cube",
         "create-sphere", "create-cylinder", "create-trapezoid", "compare", "icp", "closest-points",
         "project", "merge-points", "pca-normals", "pca-estimate", "normals-from-camera",
         "visualise-normals", "resample", "subsample", "reconstruct" })
  {
    // The check goes one way: an operation that is registered but not listed passes, while a
    // listed id that is renamed or removed fails here.
    EXPECT_NE(orvane::FindOperation(id), nullptr) << id;
  }
}

TEST(Declarations, ValuesAreCheckedAgainstTypeAndRange)
{
  const orvane::Operation* decimate = orvane::FindOperation("decimate");
  const orvane::ParameterDeclaration* reduction = decimate->FindParameter("reduction");
  const orvane::ParameterDeclaration* method = decimate->FindParameter("method");
  const orvane::ParameterDeclaration* topology = decimate->FindParameter("preserve-topology");
  const orvane::ParameterDeclaration* factor =
    orvane::FindOperation("pca-normals")->FindParameter("radius-factor");
  const orvane::ParameterDeclaration* centre =
    orvane::FindOperation("create-sphere")->FindParameter("center");
  // Each row is a parameter, the text typed for it and a part of the expected refusal. The rows
  // probe the edges of the ranges: "1" is accepted for the reduction, so its upper limit is
  // inclusive, while "0" is refused and "1e-9" accepted for the radius factor, so its lower limit
  // is exclusive. "nan" has its own row because comparisons with NaN are false, so a plain range
  // test could let it through.
  const struct
  {
    const orvane::ParameterDeclaration* Parameter;
    std::string Text;
    std::string Why; ///< empty: accepted
  } cases[] = {
    { reduction, "0.5", "" },
    { reduction, "1", "" },
    { reduction, "90",
      "Decimation factor (percent of polys to reduce away) must be between 0 and 1" },
    { reduction, "nan", "is not a finite number" },
    { reduction, "0.5x", "is not a finite number" },
    { reduction, "", "is not a finite number" },
    { method, "pro", "" },
    { method, "gauss", "Method must be one of pro, quadric" },
    { topology, "off", "" },
    { topology, "maybe", "must be true or false" },
    { factor, "0", "Radius factor must be above 0" },
    { factor, "1e-9", "" },
    { centre, "1 2 3", "" },
    { centre, "1 2", "must be three numbers" },
    { centre, "1 2 inf", "must be three numbers" },
    { orvane::FindOperation("smooth")->FindParameter("iterations"), "2.5",
      "must be a whole number" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Parameter->Name + " " + c.Text);
    orvane::ParameterValue value;
    std::string why;
    const bool accepted = orvane::ParseParameterValue(*c.Parameter, c.Text, value, why);
    EXPECT_EQ(accepted, c.Why.empty()) << why;
    // Searching for an empty string succeeds at position 0, so for accepted rows this line demands
    // nothing and the check above does the work.
    EXPECT_NE(why.find(c.Why), std::string::npos) << why;
  }
}

TEST_F(Registry, OperationsThatNeedCellsRefuseBarePointsAndEveryOneRefusesAnEmptyObject)
{
  const int points = Add(BarePoints(), "cloud");
  const int empty = Add(Empty(), "nothing");
  for (const char* id : { "decimate", "smooth", "subdivide", "close-holes", "feature-edges",
         "normals", "connectivity" })
  {
    SCOPED_TRACE(id);
    const OperationOutcome result = RunOperation(scene, id, { points }, {});
    EXPECT_FALSE(result.Succeeded);
    // Only the start of the sentence is compared, since what the object lacks may be worded
    // differently from one operation to the next. The object's name must be in it.
    EXPECT_NE(result.Reason.find("\"cloud\" has no"), std::string::npos) << result.Reason;
    EXPECT_EQ(scene.GetNumberOfObjects(), 2);
  }
  for (const orvane::Operation& operation : orvane::Operations())
  {
    // Operations that take no object, such as those that create a shape, have nothing to refuse.
    if (operation.Inputs.empty())
    {
      continue;
    }
    SCOPED_TRACE(operation.Id);
    // The round brackets matter: this makes one entry per declared input, each holding the index
    // of the empty object. An operation with two inputs therefore gets the same object twice and
    // must still complain about its emptiness.
    std::vector<int> inputs(operation.Inputs.size(), empty);
    // Only the last input is looked at, so this relies on an optional input being declared last.
    // Leaving it out keeps the number of objects acceptable.
    if (operation.Inputs.back().Optional)
    {
      inputs.pop_back();
    }
    const OperationOutcome result = RunOperation(scene, operation, inputs, {});
    EXPECT_FALSE(result.Succeeded);
    // The match is exact, so the check for emptiness has to come before more specific ones. The
    // empty object has no scalars or normals either, yet threshold must report that it is empty.
    EXPECT_EQ(result.Reason, "Selected object \"nothing\" is empty (it has no points)");
    EXPECT_EQ(scene.GetNumberOfObjects(), 2);
  }
}

TEST_F(Registry, BadInputsAndValuesAreRefusedBeforeAnythingRuns)
{
  const int sphere = Add(WithoutNormals(MakeSphere()), "sphere");
  // The rows go through the checks in turn: an index past the end or below zero, the wrong number
  // of objects, a value out of range, a value of the wrong type, an unknown parameter, missing
  // point data, values that are only wrong together, and an unknown operation. In the crop-box row
  // the minimum exceeds the maximum on x alone (1 against 0), and that is enough for a refusal.
  const struct
  {
    std::string Id;
    std::vector<int> Inputs;
    ParameterValues Values;
    std::string Reason;
  } cases[] = {
    { "decimate", { 5 }, {}, "Selected object not valid!" },
    { "decimate", { -1 }, {}, "Selected object not valid!" },
    { "compare", { sphere }, {}, "Compare takes 2 objects, not 1" },
    { "decimate", { sphere }, { { "reduction", 2.0 } },
      "Decimation factor (percent of polys to reduce away) must be between 0 and 1" },
    { "decimate", { sphere }, { { "reduction", true } }, "is not a finite number" },
    { "decimate", { sphere }, { { "speed", 1 } }, "decimate has no parameter \"speed\"" },
    { "threshold", { sphere }, {}, "Selected object does not contain scalar values" },
    { "visualise-normals", { sphere }, {}, "Selected input does not have normals" },
    { "cut", { sphere }, { { "normal", orvane::Vector3{ 0, 0, 0 } } }, "The plane has no normal" },
    { "crop-box", { sphere },
      { { "min", orvane::Vector3{ 1, 0, 0 } }, { "max", orvane::Vector3{ 0, 1, 1 } } },
      "Box minimum must not exceed box maximum" },
    { "nonsense", {}, {}, "Unknown operation \"nonsense\"" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Id + " " + c.Reason);
    const OperationOutcome result = RunOperation(scene, c.Id, c.Inputs, c.Values);
    EXPECT_FALSE(result.Succeeded);
    EXPECT_NE(result.Reason.find(c.Reason), std::string::npos) << result.Reason;
    // The sphere is still the only object, so the rows do not influence each other and its index
    // stays valid for the next one.
    EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  }
  // Whole numbers are taken for reals.
  EXPECT_TRUE(RunOperation(scene, "decimate", { sphere }, { { "reduction", 0 } }).Succeeded);
}

TEST_F(Registry, AFailedRunRemovesWhatItMadeAndKeepsTheMessagesApart)
{
  // Closest points of a far-away target: none within the distance.
  const int near = Add(MakeSphere(1.0), "near");
  // With the centres 100 apart and both radii 1, the surfaces are 98 apart at their nearest, far
  // beyond the distance of 0.5 allowed below.
  const int far = Add(MakeSphere(1.0, 100, 0, 0), "far");
  const OperationOutcome result =
    RunOperation(scene, "closest-points", { near, far }, { { "max-distance", 0.5 } });
  EXPECT_FALSE(result.Succeeded);
  EXPECT_EQ(
    result.Reason, "Find Closest point resulted in zero points, new point cloud was not created!");
  EXPECT_EQ(scene.GetNumberOfObjects(), 2);
  // The user was not shown anything: the result carries it.
}

TEST_F(Registry, ResultsCarryTheirRolesReportsAndTexts)
{
  // The runs below share this scene and build on each other. Source and target are 0 and 1,
  // compare adds 2, project adds 3 and 4, and icp adds 5. A run put in between, or one that makes
  // another number of objects, shifts the indexes after it, which is why each success is asserted.
  const int source = Add(MakeSphere(1.0, 0.1, 0, 0), "source");
  const int target = Add(MakeSphere(1.2), "target");

  const OperationOutcome compared = RunOperation(scene, "compare", { source, target }, {});
  ASSERT_TRUE(compared.Succeeded) << compared.Reason;
  // In braces this is a list with the single element 2, not a vector of two zeros.
  EXPECT_EQ(compared.Created, std::vector<int>{ 2 });
  EXPECT_EQ(compared.OutputsOf("result"), std::vector<int>{ 2 });
  // rfind with position 0 can only match at the very start, so this tests that the report begins
  // with the name of the result on a line of its own.
  EXPECT_EQ(compared.Report.rfind("source_ComparedTo_target\n", 0), 0u) << compared.Report;

  const OperationOutcome projected =
    RunOperation(scene, "project", { source, target }, { { "create-displacement-object", true } });
  ASSERT_TRUE(projected.Succeeded) << projected.Reason;
  EXPECT_EQ(projected.OutputsOf("result"), std::vector<int>{ 3 });
  EXPECT_EQ(projected.OutputsOf("displacements"), std::vector<int>{ 4 });

  const OperationOutcome registered = RunOperation(scene, "icp", { source, target }, {});
  ASSERT_TRUE(registered.Succeeded) << registered.Reason;
  EXPECT_EQ(registered.OutputsOf("result"), std::vector<int>{ 5 });
  const std::string& matrix = registered.Texts.at("matrix");
  // Four rows of four numbers, each row ended by a newline, give 4 newlines and 3 separating
  // spaces per row, 12 in all. A trailing space or a missing last newline would change the counts.
  EXPECT_EQ(std::count(matrix.begin(), matrix.end(), '\n'), 4);
  EXPECT_EQ(std::count(matrix.begin(), matrix.end(), ' '), 12);
  EXPECT_NE(registered.Report.find("Iterations: "), std::string::npos);

  // Replacing changes the source in place: it is the result.
  const OperationOutcome replaced =
    RunOperation(scene, "flip", { source }, { { "replace", true } });
  ASSERT_TRUE(replaced.Succeeded);
  // No object is added when replacing, so the index appears under the changed objects and the
  // "result" role points back at the source.
  EXPECT_TRUE(replaced.Created.empty());
  EXPECT_EQ(replaced.Changed, std::vector<int>{ source });
  EXPECT_EQ(replaced.OutputsOf("result"), std::vector<int>{ source });
}

TEST(Outcomes, NameExactlyTheObjectsEachOperationMadeAndChanged)
{
  // Every operation with its defaults, and with "replace" where it has one,
  // on two spheres with normals and scalars: the outcome names as made and
  // changed exactly the objects that appeared or changed; a failed run
  // changed nothing.
  struct State
  {
    std::string Name;
    // VTK draws modification times from one counter that only goes up, so an equal time means that
    // the geometry object was not modified in between. This finds changes in place that leave the
    // name and the object count as they were.
    vtkMTimeType Time;
    bool operator==(const State& other) const
    {
      return this->Name == other.Name && this->Time == other.Time;
    }
  };
  // The position in the returned list is the object's index in the scene, which the comparison of
  // the two snapshots relies on.
  auto snapshot = [](const C3DScene& scene) {
    std::vector<State> states;
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      const CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(i));
      states.push_back({ object->GetName(), object->GetPolyData()->GetMTime() });
    }
    return states;
  };
  for (const Operation& operation : Operations())
  {
    for (const bool replace : { false, true })
    {
      if (replace && !operation.FindParameter("replace"))
      {
        continue;
      }
      SCOPED_TRACE(operation.Id + (replace ? " replacing" : ""));
      // A new scene for every run keeps one operation's results from becoming objects of the next.
      C3DScene scene;
      scene.InitScene();
      for (const double radius : { 1.0, 1.1 })
      {
        vtkSmartPointer<vtkPolyData> sphere = MakeSphere(radius, 0.05 * radius, 0, 0, 40);
        std::vector<double> heights;
        for (vtkIdType p = 0; p < sphere->GetNumberOfPoints(); ++p)
        {
          // The z coordinate of each point serves as its scalar, so the values vary over the
          // sphere and operations that need scalars have something to work on.
          heights.push_back(sphere->GetPoint(p)[2]);
        }
        SetScalars(sphere, heights);
        scene.NewResultObject(sphere, "sphere");
      }
      std::vector<int> inputs;
      for (const InputDeclaration& input : operation.Inputs)
      {
        // Inputs that stand for all objects and optional ones get no index here. The others take
        // the next sphere in turn: the size before the push is the new index, so the first gets 0
        // and the second 1.
        if (!input.AllObjects && !input.Optional)
        {
          inputs.push_back(static_cast<int>(inputs.size()));
        }
      }
      // Values under which the operations that need them make something.
      const std::map<std::string, ParameterValues> making = {
        { "feature-edges", { { "type", 2 } } },
        { "crop-box", { { "min", Vector3{ -2, -2, -2 } }, { "max", Vector3{ 2, 2, 0 } } } },
        { "closest-points", { { "max-distance", 0.5 } } },
      };
      const auto found = making.find(operation.Id);
      // An operation that is not in the table runs with its defaults. For closest-points, 0.5 is
      // enough because the two surfaces lie only about 0.1 apart; the crop box reaches up to z = 0
      // and so holds the lower half of the sphere.
      ParameterValues values = found != making.end() ? found->second : ParameterValues();
      if (replace)
      {
        values["replace"] = true;
      }
      // Taken after the spheres and their scalars are in place, so that the setup does not count
      // as a change.
      const std::vector<State> before = snapshot(scene);
      const OperationOutcome outcome = RunOperation(scene, operation, inputs, values);
      const std::vector<State> after = snapshot(scene);
      // A run that does not succeed is accepted here, provided that it left names and times alone
      // and reports no objects at all.
      if (!outcome.Succeeded)
      {
        EXPECT_EQ(after, before) << outcome.Reason;
        EXPECT_TRUE(outcome.Created.empty() && outcome.Changed.empty() && outcome.Outputs.empty());
        continue;
      }
      std::vector<int> made;
      std::vector<int> changed;
      for (std::size_t k = 0; k < after.size(); ++k)
      {
        // New objects are appended, so an index past the old count was made by the run. With two
        // spheres before and three objects after, index 2 is new, and 0 and 1 are compared with
        // their earlier state.
        if (k >= before.size())
        {
          made.push_back(static_cast<int>(k));
        }
        else if (!(after[k] == before[k]))
        {
          changed.push_back(static_cast<int>(k));
        }
      }
      EXPECT_EQ(outcome.Created, made);
      std::vector<int> reported = outcome.Changed;
      // The changed objects may be reported in any order, while the list built here is ascending.
      // The created ones are compared as they come, so they must be reported in scene order.
      std::sort(reported.begin(), reported.end());
      EXPECT_EQ(reported, changed);
      for (const OperationOutput& output : outcome.Outputs)
      {
        EXPECT_NE(operation.FindOutput(output.Role), nullptr) << output.Role;
        // The index of an output has to be in one of the two lists; an output that points at an
        // untouched object fails.
        const bool named = std::count(made.begin(), made.end(), output.Index) +
            std::count(changed.begin(), changed.end(), output.Index) >
          0;
        EXPECT_TRUE(named) << output.Role << " " << output.Index;
      }
    }
  }
}

TEST_F(Registry, RegionsOfAllRegionsModeAreNumbered)
{
  const int one = Add(MakeSphere(), "one");
  const OperationOutcome all = RunOperation(scene, "connectivity", { one }, { { "mode", 0 } });
  ASSERT_TRUE(all.Succeeded) << all.Reason;
  // A sphere is one connected piece, so mode 0 yields a single region, and numbering starts at 0.
  // The count is asserted because the element is read next.
  ASSERT_EQ(all.Outputs.size(), 1u);
  EXPECT_EQ(all.Outputs[0].Number, 0);
  const OperationOutcome largest =
    RunOperation(scene, "connectivity", { one }, { { "mode", 1 }, { "replace", false } });
  ASSERT_TRUE(largest.Succeeded);
  // -1 marks an output that is not part of a numbered series.
  EXPECT_EQ(largest.Outputs[0].Number, -1);
}

TEST_F(Registry, AutomaticDefaultsFollowTheObjectsAndOtherValues)
{
  const int plain = Add(WithoutNormals(MakeSphere()), "plain");
  vtkSmartPointer<vtkPolyData> withNormals = MakeSphere();
  // A precondition of the test: if the sphere came without normals, both objects would be alike
  // and the automatic default could not be seen to follow them.
  ASSERT_NE(withNormals->GetPointData()->GetNormals(), nullptr);
  const int normals = Add(withNormals, "normals");
  const orvane::Operation& pca = *orvane::FindOperation("pca-normals");
  EXPECT_EQ(orvane::ResolveParameters(scene, pca, { plain }, {}).at("use-input-normals"),
    orvane::ParameterValue(false));
  EXPECT_EQ(orvane::ResolveParameters(scene, pca, { normals }, {}).at("use-input-normals"),
    orvane::ParameterValue(true));
  // A value given by the caller wins over the automatic one, which would be true for this object.
  EXPECT_EQ(orvane::ResolveParameters(scene, pca, { normals }, { { "use-input-normals", false } })
              .at("use-input-normals"),
    orvane::ParameterValue(false));

  const orvane::Operation& reconstruct = *orvane::FindOperation("reconstruct");
  for (int type = 0; type <= 5; ++type)
  {
    SCOPED_TRACE(type);
    const ParameterValues values =
      orvane::ResolveParameters(scene, reconstruct, { plain }, { { "input-type", type } });
    // The default follows another parameter, not the object: the plain sphere has no normals
    // throughout, yet types 2 and 5 switch both defaults off.
    const bool expected = !(type == 2 || type == 5);
    EXPECT_EQ(values.at("recompute-normals"), orvane::ParameterValue(expected));
    EXPECT_EQ(values.at("orient"), orvane::ParameterValue(expected));
  }

  // The cut plane, when placed, gives the plane of cut and mirror.
  const orvane::Operation& cut = *orvane::FindOperation("cut");
  // As long as no cut plane is placed, the declared normal along z is used.
  EXPECT_EQ(orvane::ResolveParameters(scene, cut, { plain }, {}).at("normal"),
    orvane::ParameterValue(orvane::Vector3{ 0, 0, 1 }));
  scene.AttachCutPlane(nullptr, 0);
  scene.GetCutPlane()->SetOrigin(0, 0, 0.5);
  scene.GetCutPlane()->SetPoint1(1, 0, 0.5);
  scene.GetCutPlane()->SetPoint2(0, 1, 0.5);
  // The normal comes last, because setting the corner points computes it anew from them. It turns
  // the plane about its centre (0.5, 0.5, 0.5), so the origin moves as well, and the check of the
  // bounds below reads it from the resolved values.
  scene.GetCutPlane()->SetNormal(0, 1, 0);
  const ParameterValues plane = orvane::ResolveParameters(scene, cut, { plain }, {});
  const orvane::Vector3 normal = std::get<orvane::Vector3>(plane.at("normal"));
  EXPECT_NEAR(normal[1], 1.0, 1e-9);
  const OperationOutcome result = RunOperation(scene, cut, { plain }, {});
  ASSERT_TRUE(result.Succeeded);
  EXPECT_EQ(result.Changed, std::vector<int>{ plain });
  double bounds[6];
  Geometry(plain)->GetBounds(bounds);
  // bounds[2] is the smallest y. The normal points along +y and the part on that side is kept, so
  // nothing may remain below the plane's origin, apart from rounding.
  EXPECT_GE(bounds[2], std::get<orvane::Vector3>(plane.at("origin"))[1] - 1e-9);
}

TEST_F(Registry, CropBoxKeepsThePointsInsideAndTheirWholeCells)
{
  vtkSmartPointer<vtkPolyData> square = MakeSquare(2.0);
  // One scalar per corner, so that the test can see the point data being cut down together with
  // the points, from 4 values to 2.
  SetScalars(square, { 1, 2, 3, 4 });
  const int index = Add(square, "square");
  // The box holds two corners of the square: no triangle is whole.
  OperationOutcome inside = RunOperation(scene, "crop-box", { index },
    { { "min", orvane::Vector3{ -1, -1, -1 } }, { "max", orvane::Vector3{ 2.5, 0.5, 1 } } });
  ASSERT_TRUE(inside.Succeeded) << inside.Reason;
  vtkPolyData* kept = Geometry(inside.Created.at(0));
  EXPECT_EQ(kept->GetNumberOfPoints(), 2);
  // The box ends at y = 0.5 and holds the corners (0, 0) and (2, 0). Each triangle has a corner at
  // y = 2, so none survives, but the points are kept without cells.
  EXPECT_EQ(kept->GetNumberOfPolys(), 0);
  EXPECT_EQ(kept->GetPointData()->GetScalars()->GetNumberOfTuples(), 2);
  EXPECT_EQ(
    scene.GetSurfaceName(static_cast<unsigned int>(inside.Created.at(0))), "square_Cropped");

  // Outside: everything but a box around the corner (2, 0), with the
  // triangle that does not touch that corner.
  OperationOutcome outside = RunOperation(scene, "crop-box", { index },
    { { "min", orvane::Vector3{ 1.5, -1, -1 } }, { "max", orvane::Vector3{ 2.5, 0.5, 1 } },
      { "outside", true } });
  ASSERT_TRUE(outside.Succeeded) << outside.Reason;
  kept = Geometry(outside.Created.at(0));
  EXPECT_EQ(kept->GetNumberOfPoints(), 3);
  // One triangle can only avoid the corner (2, 0) if the square is split along the diagonal from
  // (0, 0) to (2, 2). With the other diagonal both triangles would touch that corner and the count
  // would be 0.
  EXPECT_EQ(kept->GetNumberOfPolys(), 1);

  // The box lies beyond the whole square. An empty selection counts as a failure with a reason,
  // not as a result without points.
  const OperationOutcome none = RunOperation(scene, "crop-box", { index },
    { { "min", orvane::Vector3{ 5, 5, 5 } }, { "max", orvane::Vector3{ 6, 6, 6 } } });
  EXPECT_FALSE(none.Succeeded);
  EXPECT_EQ(none.Reason, "No point lies inside the box");
}

TEST_F(Registry, ACancelBeforeTheRunChangesNothing)
{
  const int sphere = Add(MakeSphere(), "sphere");
  orvane::Progress progress;
  // The request is made before the run starts and must still be seen by it. The outcome then
  // counts as not succeeded and as cancelled, so callers can tell it from an ordinary failure.
  progress.RequestCancel();
  const OperationOutcome result = RunOperation(scene, "decimate", { sphere }, {}, &progress);
  EXPECT_FALSE(result.Succeeded);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(result.Reason, "Cancelled");
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
}
