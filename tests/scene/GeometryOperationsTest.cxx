/*
 * Checks the geometry operations of C3DScene: cutting, mirroring, flipping, merging, normals,
 * smoothing, decimation, subdivision, edges, regions, thresholds, hole closing and primitives.
 * Small helpers fill the parameter structs, and a fixture holds the scene. A test adds source
 * objects, places their actors or the cut plane where needed, runs an operation by object index
 * and reads the OperationOutcome. It then compares object count, names, placement and geometry.
 * Results either become new objects at the end of the scene or replace the source, so the indices
 * used later in a test depend on the order of the calls before.
 */
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "TestData.h"

#include <vtkRemoveUnusedPolyDataPoints.h>

#include <vtkActor.h>
#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPolyDataNormals.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace orvane;

using namespace orvane_test;

namespace
{
// The scene starts empty for each test, so objects are addressed in the order they were added: the
// first is 0, the next 1.
struct GeometryOperations : ::testing::Test
{
  GeometryOperations() { scene.InitScene(); }

  CSurfaceObject* Add(vtkPolyData* polyData, const std::string& name)
  {
    return scene.NewResultObject(polyData, name);
  }

  // A cut plane through `origin` with normal `normal`.
  void SetPlane(const double origin[3], const double normal[3])
  {
    // The plane is attached on the first call and merely moved afterwards. A test that wants the
    // "No plane!" answer must therefore not call this helper first.
    if (!scene.HasCutPlane())
    {
      scene.AttachCutPlane(nullptr, 0);
    }
    scene.GetCutPlane()->SetCenter(origin[0], origin[1], origin[2]);
    scene.GetCutPlane()->SetNormal(normal[0], normal[1], normal[2]);
  }

  // Looks the data up on each call, so a test sees what the object holds now, even when an
  // operation has given it other data.
  vtkPolyData* Geometry(unsigned int index) { return scene.GetSurface(index)->GetPolyData(); }

  C3DScene scene;
};

// VTK orders bounds as xmin, xmax, ymin, ymax, zmin, zmax, so axis 1 reads bounds[2] and axis 2
// reads bounds[4]. These are the data's own coordinates; the actor's placement is not included,
// which is how the tests tell baked-in placements from kept ones.
double MinimumCoordinate(vtkPolyData* polyData, int axis)
{
  double bounds[6];
  polyData->GetBounds(bounds);
  return bounds[2 * axis];
}

// Compares exactly, without tolerance: the placement must have been reset, not multiplied back to
// something close to the identity.
bool IsIdentity(vtkMatrix4x4* m)
{
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m->GetElement(i, j) != (i == j ? 1.0 : 0.0))
        return false;
  return true;
}

// Counts edges that belong to a single polygon, so 0 means the surface is closed (or has no
// polygons) and a lone square gives 4. The other edge kinds are switched off explicitly because
// they would be counted as lines too. Neighbours are found through shared point ids, so a seam of
// duplicated points counts as open.
int NumberOfBoundaryEdges(vtkPolyData* surface)
{
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->FeatureEdgesOff();
  edges->NonManifoldEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  return static_cast<int>(edges->GetOutput()->GetNumberOfLines());
}

// Fraction of point normals that point away from `centre`.
double OutwardFraction(vtkPolyData* polyData, const double centre[3])
{
  // The caller must pass data with point normals and at least one point; there is no check for
  // either here.
  vtkDataArray* normals = polyData->GetPointData()->GetNormals();
  int outward = 0;
  for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
  {
    const double* p = polyData->GetPoint(i);
    const double r[3] = { p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] };
    double n[3];
    normals->GetTuple(i, n);
    // Adds 1 for a normal in the same half space as the direction from the centre. A normal at a
    // right angle to it, or of zero length, does not count as outward.
    outward += vtkMath::Dot(r, n) > 0;
  }
  return static_cast<double>(outward) / static_cast<double>(polyData->GetNumberOfPoints());
}

// Changes the data set it is given and hands the same one back, so it can wrap a MakeSphere call.
vtkSmartPointer<vtkPolyData> WithoutNormals(vtkSmartPointer<vtkPolyData> polyData)
{
  polyData->GetPointData()->SetNormals(nullptr);
  return polyData;
}

// Point normals stored as doubles.
vtkSmartPointer<vtkPolyData> WithDoubleNormals(vtkSmartPointer<vtkPolyData> polyData)
{
  vtkNew<vtkDoubleArray> normals;
  // Copying into a double array converts the values, so just the storage type differs from the
  // source normals. The merge test uses this to tell the two types apart.
  normals->DeepCopy(polyData->GetPointData()->GetNormals());
  normals->SetName("Normals");
  polyData->GetPointData()->SetNormals(normals);
  return polyData;
}

vtkSmartPointer<vtkPolyData> WithNormals(vtkPolyData* polyData)
{
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(polyData);
  // Splitting would duplicate points along sharp edges. Without it the points keep their number
  // and order, which the mirror test needs to compare source and result by index.
  normals->SplittingOff();
  normals->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(normals->GetOutput());
  return result;
}
// Angle and Flip are fixed because no test here varies them; the tests differ in whether the
// source is replaced and whether sharp edges are split.
NormalsParameters Normals(bool replace, bool split)
{
  NormalsParameters p;
  p.Replace = replace;
  p.Split = split;
  p.Angle = 30;
  p.Flip = false;
  return p;
}

// Results become new objects, since Replace is fixed to false. By the names the results get,
// method 0 is Laplacian and method 1 is windowed sinc smoothing.
SmoothParameters Smoothing(int method, int iterations, double relaxation, bool boundary,
  bool feature, double angle, bool errors)
{
  SmoothParameters p;
  p.Replace = false;
  p.Method = method;
  p.Iterations = iterations;
  p.Relaxation = relaxation;
  p.BoundarySmoothing = boundary;
  p.FeatureEdgeSmoothing = feature;
  p.FeatureAngle = angle;
  p.ErrorScalars = errors;
  return p;
}

// Method 0 gives a DecimatePro result and method 1 a quadric one. The reduction is the share of
// triangles to take away, so 0.9 leaves about a tenth.
DecimateParameters Decimation(bool replace, int method, double reduction, bool preserve)
{
  DecimateParameters p;
  p.Replace = replace;
  p.Method = method;
  p.Reduction = reduction;
  p.PreserveTopology = preserve;
  return p;
}

// Method 0 is linear, 1 butterfly and 2 loop subdivision, as the result names show. One step turns
// each triangle into four.
SubdivideParameters Subdivision(bool replace, int method, int subdivisions)
{
  SubdivideParameters p;
  p.Replace = replace;
  p.Method = method;
  p.Subdivisions = subdivisions;
  return p;
}

// Type 0 picks boundary, 1 non-manifold, 2 manifold and 3 sharp feature edges. The angle shows up
// in the result name for type 3 alone.
FeatureEdgesParameters Edges(int type, double angle)
{
  FeatureEdgesParameters p;
  p.Type = type;
  p.Angle = angle;
  return p;
}

// Mode 0 makes one object per region, 1 keeps the largest region and 2 the outer one. Mode 3 is
// used below as a value that must be refused.
ConnectivityParameters Connectivity(bool replace, int mode)
{
  ConnectivityParameters p;
  p.Replace = replace;
  p.Mode = mode;
  return p;
}

ThresholdParameters Threshold(bool replace, double low, double high)
{
  ThresholdParameters p;
  p.Replace = replace;
  p.Low = low;
  p.High = high;
  return p;
}

ReplaceParameters Replacing(bool replace)
{
  ReplaceParameters p;
  p.Replace = replace;
  return p;
}

CubeParameters Cube(double x, double y, double z)
{
  CubeParameters p;
  p.X = x;
  p.Y = y;
  p.Z = z;
  return p;
}

// The angles cover the full circle and run from pole to pole, so the surface is closed. Both poles
// are exact points, which makes the z bounds exact while the x bounds are slightly short of the
// radius.
SphereParameters Sphere(double radius, const Vector3& centre)
{
  SphereParameters p;
  p.Radius = radius;
  p.StartTheta = 0;
  p.EndTheta = 360;
  p.StartPhi = 0;
  p.EndPhi = 180;
  p.ThetaResolution = 20;
  p.PhiResolution = 20;
  p.Centre = centre;
  return p;
}

CylinderParameters Cylinder(double radius, double height, int resolution, bool capping)
{
  CylinderParameters p;
  p.Radius = radius;
  p.Height = height;
  p.Resolution = resolution;
  p.Capping = capping;
  return p;
}

TrapezoidParameters Trapezoid(double x, double y, double z, double alpha, double beta, bool capping)
{
  TrapezoidParameters p;
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.Alpha = alpha;
  p.Beta = beta;
  p.Capping = capping;
  return p;
}
} // namespace

TEST_F(GeometryOperations, BadIndexAndMissingPlaneAreReportedAndChangeNothing)
{
  Add(MakeSphere(), "face");
  // The scene holds one object, so index 5 is invalid for each of these. No plane exists either,
  // yet the first two must still complain about the object: the index is checked before the plane.
  const std::vector<std::function<OperationOutcome()>> operations = {
    [&] { return scene.CutWithPlane(5); },
    [&] { return scene.MirrorInPlane(5); },
    [&] { return scene.FlipObject(5, Replacing(true)); },
    [&] { return scene.CalculateNormals(5, Normals(false, false)); },
    [&] { return scene.SmoothSurface(5, Smoothing(1, 20, 0.01, false, false, 30, false)); },
    [&] { return scene.DecimateSurface(5, Decimation(false, 1, 0.9, true)); },
    [&] { return scene.SubdivideSurface(5, Subdivision(false, 0, 1)); },
    [&] { return scene.ExtractFeatureEdges(5, Edges(0, 30)); },
    [&] { return scene.ExtractConnectivity(5, Connectivity(false, 0)); },
    [&] { return scene.ScalarThreshold(5, Threshold(false, 0, 1)); },
    [&] { return scene.CloseHoles(5, Replacing(false)); },
  };
  for (size_t i = 0; i < operations.size(); ++i)
  {
    SCOPED_TRACE(i);
    const OperationOutcome outcome = operations[i]();
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, "Selected object not valid!");
  }
  using PlaneOperation = OperationOutcome (C3DScene::*)(unsigned int);
  // Index 0 is valid, so now the absent plane is what stops these two operations.
  for (PlaneOperation operation :
    { PlaneOperation(&C3DScene::CutWithPlane), PlaneOperation(&C3DScene::MirrorInPlane) })
  {
    const OperationOutcome outcome = (scene.*operation)(0);
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, "No plane!");
  }
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  EXPECT_EQ(scene.GetSurfaceName(0), "face");
  EXPECT_EQ(Geometry(0)->GetNumberOfPoints(), MakeSphere()->GetNumberOfPoints());
}

TEST_F(GeometryOperations, CutKeepsTheNormalSideNamesOnceAndUndoesTheLastCut)
{
  CSurfaceObject* face = Add(MakeSphere(1.0, 0, 0, 0, 24), "face");
  // The sphere's own points surround the origin but it is drawn around x = 10. The plane is given
  // in world coordinates, so it passes through the drawn sphere, not the stored one.
  face->GetActor()->SetPosition(10, 0, 0);
  const double origin[3] = { 10, 0, 0 };
  const double up[3] = { 0, 0, 1 };
  SetPlane(origin, up);

  OperationOutcome outcome = scene.CutWithPlane(0);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  EXPECT_EQ(scene.GetSurfaceName(0), "face_cut");
  // Drawn where it was, now with the identity placement.
  EXPECT_TRUE(IsIdentity(face->GetActor()->GetMatrix()));
  // The points now carry the placement themselves: centre 10 minus radius 1 gives 9. If the actor
  // had kept its position too, the object would be drawn at x = 20.
  EXPECT_NEAR(MinimumCoordinate(Geometry(0), 0), 9.0, 0.01);
  EXPECT_GE(MinimumCoordinate(Geometry(0), 2), -1e-9);
  const vtkIdType afterFirst = Geometry(0)->GetNumberOfPoints();

  const double right[3] = { 1, 0, 0 };
  SetPlane(origin, right);
  outcome = scene.CutWithPlane(0);
  ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
  EXPECT_TRUE(outcome.Messages.empty());
  // A second cut must not add another "_cut" to the name.
  EXPECT_EQ(scene.GetSurfaceName(0), "face_cut");
  EXPECT_GE(MinimumCoordinate(Geometry(0), 0), 10 - 1e-9);
  EXPECT_LT(Geometry(0)->GetNumberOfPoints(), afterFirst);

  ASSERT_TRUE(scene.CanUndo(0));
  // Undo takes back one cut. The state after the first cut already had the name "face_cut", so the
  // name stays while the point count and the x range return to their earlier values.
  scene.UndoSurface(0);
  EXPECT_EQ(scene.GetSurfaceName(0), "face_cut");
  EXPECT_EQ(Geometry(0)->GetNumberOfPoints(), afterFirst);
  EXPECT_NEAR(MinimumCoordinate(Geometry(0), 0), 9.0, 0.01);
}

TEST_F(GeometryOperations, MirrorReflectsPointsAndNormalsAndReusesItsCopy)
{
  vtkSmartPointer<vtkPolyData> sphere = WithNormals(MakeSphere(1.0, 0, 0, 3, 12));
  Add(sphere, "skull");
  const double origin[3] = { 0, 0, 1 };
  // The mirror must divide by the normal's length; if it used this vector as it is, the reflected
  // points would land in the wrong place.
  const double up[3] = { 0, 0, 2 }; // not unit length on purpose
  SetPlane(origin, up);

  ASSERT_TRUE(scene.MirrorInPlane(0).Succeeded);
  ASSERT_EQ(scene.GetNumberOfObjects(), 2);
  EXPECT_EQ(scene.GetSurfaceName(1), "skull_mirror");
  EXPECT_EQ(scene.GetLastMirrorIndex(), 1);
  vtkPolyData* mirrored = Geometry(1);
  vtkDataArray* normals = mirrored->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  // The copy must keep the point order, as the pairs are matched by index. For the plane z = 1 a
  // point at height z goes to 2 - z, so the sphere centred at z = 3 ends up around z = -1.
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    const double* p = sphere->GetPoint(i);
    const double* q = mirrored->GetPoint(i);
    EXPECT_NEAR(q[0], p[0], 1e-12);
    EXPECT_NEAR(q[2], 2.0 - p[2], 1e-12);
    // The reflected normal, negated: (−nx, −ny, nz) for a plane z = const.
    double n[3], m[3];
    sphere->GetPointData()->GetNormals()->GetTuple(i, n);
    normals->GetTuple(i, m);
    EXPECT_NEAR(m[0], -n[0], 1e-6);
    EXPECT_NEAR(m[2], n[2], 1e-6);
  }

  // A second press with a moved plane updates the same copy.
  const double lower[3] = { 0, 0, 0 };
  SetPlane(lower, up);
  ASSERT_TRUE(scene.MirrorInPlane(0).Succeeded);
  EXPECT_EQ(scene.GetNumberOfObjects(), 2);
  // The source spans z = 2 to 4, so mirroring in z = 0 puts the lowest point at -4. Reflecting the
  // earlier copy, which spans -2 to 0, would give a minimum of 0 instead.
  EXPECT_NEAR(MinimumCoordinate(Geometry(1), 2), -4.0, 1e-6);

  // Once the remembered index holds another object, a new copy is made.
  scene.RemoveSurface(1);
  Add(MakeSquare(), "square");
  // The square now sits at index 1, which the scene remembers as its last mirror copy. Trusting
  // the index alone would overwrite the square.
  ASSERT_TRUE(scene.MirrorInPlane(0).Succeeded);
  EXPECT_EQ(scene.GetNumberOfObjects(), 3);
  EXPECT_EQ(scene.GetSurfaceName(1), "square");
  EXPECT_EQ(scene.GetSurfaceName(2), "skull_mirror");
  EXPECT_EQ(scene.GetLastMirrorIndex(), 2);
}

TEST_F(GeometryOperations, FlipMirrorsInWorldAndRecomputesOnlyExistingNormals)
{
  // Both sources are drawn around x = 2, one through its placement (1 + 1) and one through its
  // points, so both flipped spheres are centred here.
  const double centre[3] = { -2, 0, 0 };
  CSurfaceObject* plain = Add(WithoutNormals(MakeSphere(1.0, 1, 0, 0)), "plain");
  plain->GetActor()->SetPosition(1, 0, 0); // drawn at x = 2
  Add(WithNormals(MakeSphere(1.0, 2, 0, 0)), "withnormals");

  ASSERT_TRUE(scene.FlipObject(0, Replacing(false)).Succeeded);
  ASSERT_TRUE(scene.FlipObject(1, Replacing(false)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(2), "plain_flip");
  EXPECT_EQ(scene.GetSurfaceName(3), "withnormals_flip");
  // Data that came without normals must not gain any.
  EXPECT_EQ(Geometry(2)->GetPointData()->GetNormals(), nullptr);
  // Centre -2 minus radius 1. Flipping the stored points without the placement would give a centre
  // of -1 and a minimum of -2.
  EXPECT_NEAR(MinimumCoordinate(Geometry(2), 0), -3.0, 0.01);
  vtkPolyData* flipped = Geometry(3);
  ASSERT_NE(flipped->GetPointData()->GetNormals(), nullptr);
  EXPECT_NEAR(MinimumCoordinate(flipped, 0), -3.0, 0.01);
  // Recomputed consistently, and still pointing out of the sphere: the
  // reflection does not turn the surface inside out.
  EXPECT_EQ(OutwardFraction(flipped, centre), 1.0);

  // Replace puts the world result into the source with the identity
  // placement, under the old name.
  ASSERT_TRUE(scene.FlipObject(0, Replacing(true)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(0), "plain");
  // The placement is now part of the points, so the actor has to be reset, or the shift of 1 would
  // be applied twice.
  EXPECT_TRUE(IsIdentity(plain->GetActor()->GetMatrix()));
  EXPECT_NEAR(MinimumCoordinate(Geometry(0), 0), -3.0, 0.01);
}

TEST_F(GeometryOperations, MergeCarriesOnlyWhatEveryObjectHasInTheSameKind)
{
  // These helpers change the data set they receive and return it, so that the table below can be
  // written in place.
  auto withDoubles = [](vtkSmartPointer<vtkPolyData> p) {
    std::vector<double> v(static_cast<size_t>(p->GetNumberOfPoints()), 2.5);
    SetScalars(p, v);
    return p;
  };
  auto withColours = [](vtkSmartPointer<vtkPolyData> p) {
    vtkNew<vtkUnsignedCharArray> c;
    c->SetNumberOfComponents(3);
    for (vtkIdType i = 0; i < p->GetNumberOfPoints(); ++i)
      c->InsertNextTuple3(10, 20, 30);
    p->GetPointData()->SetScalars(c);
    return p;
  };
  auto withFloats = [](vtkSmartPointer<vtkPolyData> p) {
    vtkNew<vtkFloatArray> f;
    f->SetNumberOfValues(p->GetNumberOfPoints());
    f->FillValue(1.0f);
    p->GetPointData()->SetScalars(f);
    return p;
  };
  struct Case
  {
    const char* Name;
    std::vector<vtkSmartPointer<vtkPolyData>> Objects;
    int ScalarType; // 0: none
    bool Normals;
  };
  // Scalars survive the merge in two cases: doubles in every object, or three-component unsigned
  // char colours in every object. One object without them, a mixture of kinds, or plain floats
  // make the result drop them. Normals follow the same idea and survive when every object stores
  // them as doubles; the normals that MakeSphere supplies do not pass.
  const std::vector<Case> cases = {
    { "doubles and a bare cloud", { withDoubles(MakeSquare()), MakePointCloud({ { 5, 5, 5 } }) }, 0,
      false },
    { "doubles everywhere", { withDoubles(MakeSquare()), withDoubles(MakeSquare(2)) }, VTK_DOUBLE,
      false },
    { "colours everywhere", { withColours(MakeSquare()), withColours(MakeSquare(3)) },
      VTK_UNSIGNED_CHAR, false },
    { "float normals", { MakeSphere(), MakeSphere(2) }, 0, false },
    { "floats", { withFloats(MakeSquare()), withFloats(MakeSquare()) }, 0, false },
    { "colours then doubles", { withColours(MakeSquare()), withDoubles(MakeSquare()) }, 0, false },
    { "double normals everywhere",
      { WithDoubleNormals(MakeSphere()), WithDoubleNormals(MakeSphere(2)) }, 0, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // Starting from an empty scene keeps earlier results out of this merge, as MergeAllSets takes
    // in whatever the scene holds.
    scene.RemoveAllSurfaces();
    vtkIdType total = 0;
    for (const auto& object : c.Objects)
    {
      Add(object, "part");
      total += object->GetNumberOfPoints();
    }
    // Placements are ignored.
    scene.GetActor(0)->SetPosition(100, 0, 0);
    const OperationOutcome outcome = scene.MergeAllSets();
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    const unsigned int last = static_cast<unsigned int>(scene.GetNumberOfObjects() - 1);
    EXPECT_EQ(scene.GetSurfaceName(last), "AllMerged");
    vtkPolyData* merged = Geometry(last);
    EXPECT_EQ(merged->GetNumberOfPoints(), total);
    // The result is a point cloud: one vertex cell for each point and none of the source polygons.
    EXPECT_EQ(merged->GetNumberOfVerts(), total);
    EXPECT_EQ(merged->GetNumberOfPolys(), 0);
    EXPECT_LT(MinimumCoordinate(merged, 0), 50);
    vtkDataArray* scalars = merged->GetPointData()->GetScalars();
    EXPECT_EQ(scalars ? scalars->GetDataType() : 0, c.ScalarType);
    if (c.ScalarType == VTK_UNSIGNED_CHAR)
    {
      EXPECT_EQ(scalars->GetNumberOfComponents(), 3);
      // Looks at the last point to show that the colours of the last object arrived too; component
      // 1 is the middle value of 10, 20, 30.
      EXPECT_EQ(scalars->GetComponent(total - 1, 1), 20);
    }
    const bool doubleNormals = std::string(c.Name) == "double normals everywhere";
    vtkDataArray* normals = merged->GetPointData()->GetNormals();
    EXPECT_EQ(normals != nullptr, doubleNormals);
    if (normals)
    {
      EXPECT_STREQ(normals->GetName(), "Normals");
      EXPECT_EQ(normals->GetNumberOfTuples(), total);
    }
  }
}

TEST_F(GeometryOperations, ResultNamesRecordTheParameters)
{
  Add(MakeSphere(1.0, 0, 0, 0, 12), "bunny");
  // Every kind of edge: a box open at the top (boundary, sharp and
  // manifold edges) with a fin on one bottom edge (non-manifold).
  vtkNew<vtkPoints> points;
  // Points 0 to 3 form the bottom square, 4 to 7 the open rim above it, and point 8 is the tip of
  // the fin.
  for (const auto& p : std::vector<std::array<double, 3>>{ { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 },
         { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 1 }, { 1, 1, 1 }, { 0, 1, 1 }, { 0.5, -1, -1 } })
  {
    points->InsertNextPoint(p.data());
  }
  vtkNew<vtkCellArray> faces;
  for (const auto& f : std::vector<std::array<vtkIdType, 4>>{
         { 0, 3, 2, 1 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } })
  {
    faces->InsertNextCell(4, f.data());
  }
  // The bottom edge from 0 to 1 is already shared by the bottom face and one side. The fin makes
  // it three polygons on one edge, which is what non-manifold means.
  const vtkIdType fin[3] = { 0, 1, 8 };
  faces->InsertNextCell(3, fin);
  vtkNew<vtkPolyData> box;
  box->SetPoints(points);
  box->SetPolys(faces);
  Add(box, "box");
  struct Case
  {
    std::function<OperationOutcome()> Run;
    std::string Name;
  };
  // Each entry adds a new object and leaves objects 0 and 1 as they are, so the entries can run in
  // sequence on the same sources. The names show how numbers are printed: 30.0 becomes "30", 2.5
  // stays "2.5" and 1e7 becomes "1e+07".
  const std::vector<Case> cases = {
    { [&] { return scene.SmoothSurface(0, Smoothing(1, 20, 0.01, false, false, 30, false)); },
      "bunny_SincSmooth_it_20_relax_0.01_BoundarySmooth_0_FeatureEdgeSmooth_0_FeatureAngle_30" },
    { [&] { return scene.SmoothSurface(0, Smoothing(0, 5, 0.25, true, true, 45.5, true)); },
      "bunny_LaplacianSmooth_it_5_relax_0.25_BoundarySmooth_1_FeatureEdgeSmooth_1_FeatureAngle_"
      "45.5" },
    { [&] { return scene.DecimateSurface(0, Decimation(false, 1, 0.9, true)); },
      "bunny_QuadricDecimation_0.9" },
    { [&] { return scene.DecimateSurface(0, Decimation(false, 0, 0.3, false)); },
      "bunny_DecimatePro_0.3" },
    { [&] { return scene.SubdivideSurface(0, Subdivision(false, 0, 1)); },
      "bunny_LinearSubdivided_1" },
    { [&] { return scene.SubdivideSurface(0, Subdivision(false, 1, 2)); },
      "bunny_ButterflySubdivided_2" },
    { [&] { return scene.SubdivideSurface(0, Subdivision(false, 2, 1)); },
      "bunny_LoopSubdivided_1" },
    { [&] { return scene.CalculateNormals(0, Normals(false, false)); }, "bunny_normals" },
    { [&] { return scene.ExtractFeatureEdges(1, Edges(0, 30)); }, "box_BoundaryEdges" },
    { [&] { return scene.ExtractFeatureEdges(1, Edges(1, 30)); }, "box_NonManifoldEdges" },
    { [&] { return scene.ExtractFeatureEdges(1, Edges(2, 30)); }, "box_ManifoldEdges" },
    { [&] { return scene.ExtractFeatureEdges(1, Edges(3, 30.0)); }, "box_FeatureEdges_30" },
    { [&] { return scene.CloseHoles(0, Replacing(false)); }, "bunny_CloseHoles" },
    { [&] { return scene.CreateCylinder(Cylinder(5, 10, 20, true)); },
      "Cylinder_r_5_h_10_res_20_cap_1" },
    { [&] { return scene.CreateCube(Cube(10, 2.5, 1e7)); }, "Cube_x_10_y_2.5_z_1e+07" },
    { [&] {
       return scene.CreateSphere(Sphere(1, { 1, 2, 3 }));
     },
      "Sphere_r_1_sT_0_eT_360_sP_0_eP_180_tR_20_pR_20" },
    { [&] { return scene.CreateTrapezoid(Trapezoid(10, 10, 10, 90, 60, false)); },
      "Trapezoid_x_10_y_10_z_10_alpha_90_beta_60_cap_0" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const int before = scene.GetNumberOfObjects();
    const OperationOutcome outcome = c.Run();
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    EXPECT_TRUE(outcome.Messages.empty());
    // New objects go to the end, so the index reported equals the object count before the call.
    EXPECT_EQ(outcome.Created, std::vector<int>{ before });
    ASSERT_EQ(scene.GetNumberOfObjects(), before + 1);
    EXPECT_EQ(scene.GetSurfaceName(static_cast<unsigned int>(before)), c.Name);
    EXPECT_EQ(scene.GetSurfaceName(0), "bunny");
    EXPECT_GT(Geometry(static_cast<unsigned int>(before))->GetNumberOfPoints(), 0);
  }

  // A closed sphere has no boundary: no object, and the user is told so.
  const int before = scene.GetNumberOfObjects();
  const OperationOutcome none = scene.ExtractFeatureEdges(0, Edges(0, 30));
  EXPECT_FALSE(none.Succeeded);
  EXPECT_EQ(scene.GetNumberOfObjects(), before);
  EXPECT_EQ(none.Reason, "The object has no edges of this type");
}

TEST_F(GeometryOperations, ReplaceKeepsTheNameAndThePlacement)
{
  CSurfaceObject* bunny = Add(MakeSphere(1.0, 0, 0, 0, 12), "bunny");
  bunny->GetActor()->SetPosition(5, 0, 0);
  const vtkIdType triangles = Geometry(0)->GetNumberOfPolys();
  ASSERT_TRUE(scene.SubdivideSurface(0, Subdivision(true, 0, 1)).Succeeded);
  // One linear step splits each triangle into four.
  EXPECT_EQ(Geometry(0)->GetNumberOfPolys(), 4 * triangles);
  ASSERT_TRUE(scene.DecimateSurface(0, Decimation(true, 1, 0.5, true)).Succeeded);
  // Taking half of the 4 * triangles leaves about 2 * triangles. The limit of 3 gives the
  // decimation some slack but still fails if nothing was removed.
  EXPECT_LT(Geometry(0)->GetNumberOfPolys(), 3 * triangles);
  ASSERT_TRUE(scene.CalculateNormals(0, Normals(true, false)).Succeeded);
  EXPECT_NE(Geometry(0)->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(scene.GetNumberOfObjects(), 1);
  EXPECT_EQ(scene.GetSurfaceName(0), "bunny");
  // These operations work in the object's own coordinates and leave the actor alone. This differs
  // from FlipObject and CloseHoles, which write world coordinates into the points and reset the
  // placement.
  EXPECT_EQ(bunny->GetActor()->GetPosition()[0], 5.0);
}

TEST_F(GeometryOperations, SubdivisionZeroTriangulatesAndTooManyIsRefused)
{
  vtkNew<vtkPlaneSource> plane;
  // A grid of 2 by 3 quads has 3 * 4 = 12 points. Cutting each of its 6 quads in two gives the 12
  // triangles expected below.
  plane->SetResolution(2, 3);
  plane->Update();
  Add(plane->GetOutput(), "grid");
  for (int method = 0; method < 3; ++method)
  {
    SCOPED_TRACE(method);
    // Zero steps is a valid request with each method: the quads become triangles and no points are
    // added.
    ASSERT_TRUE(scene.SubdivideSurface(0, Subdivision(false, method, 0)).Succeeded);
    vtkPolyData* result = Geometry(static_cast<unsigned int>(scene.GetNumberOfObjects() - 1));
    EXPECT_EQ(result->GetNumberOfPoints(), 12);
    EXPECT_EQ(result->GetNumberOfPolys(), 12);
    for (vtkIdType c = 0; c < result->GetNumberOfCells(); ++c)
      EXPECT_EQ(result->GetCellType(c), VTK_TRIANGLE);
  }
  const int before = scene.GetNumberOfObjects();
  // Both ends of the range are refused. With a factor of four per step, 40 steps could not be
  // stored, so the count must be checked before any work is done.
  for (int count : { -1, 40 })
  {
    const OperationOutcome outcome = scene.SubdivideSurface(0, Subdivision(false, 0, count));
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, "Number of subdivisions not valid!");
  }
  EXPECT_EQ(scene.GetNumberOfObjects(), before);
}

TEST_F(GeometryOperations, ConnectivityFindsEveryLargestAndOuterRegion)
{
  // Three separate pieces: a small sphere inside a large one, and a
  // dense sphere with more cells than either, off to the side.
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(MakeSphere(0.5, 0, 0, 0, 8));
  append->AddInputData(MakeSphere(5.0, 0, 0, 0, 8));
  append->AddInputData(MakeSphere(1.0, 20, 0, 0, 24));
  append->Update();
  Add(append->GetOutput(), "pieces");
  // Builds the dense sphere once more to learn how many points the largest region must have.
  const vtkIdType dense = MakeSphere(1.0, 20, 0, 0, 24)->GetNumberOfPoints();

  // replace is ignored here
  ASSERT_TRUE(scene.ExtractConnectivity(0, Connectivity(true, 0)).Succeeded);
  // The source plus three regions. The source remains in the scene although Replace was true.
  ASSERT_EQ(scene.GetNumberOfObjects(), 4);
  for (unsigned int i = 1; i < 4; ++i)
  {
    // Names count the regions from 0, while the scene indices start at 1 because the source is
    // object 0.
    EXPECT_EQ(scene.GetSurfaceName(i), "pieces_connect" + std::to_string(i - 1));
    EXPECT_EQ(NumberOfBoundaryEdges(Geometry(i)), 0);
  }
  // No point may be lost or appear in two regions.
  EXPECT_EQ(Geometry(1)->GetNumberOfPoints() + Geometry(2)->GetNumberOfPoints() +
      Geometry(3)->GetNumberOfPoints(),
    Geometry(0)->GetNumberOfPoints());

  ASSERT_TRUE(scene.ExtractConnectivity(0, Connectivity(false, 1)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(4), "pieces_largestregion");
  // Largest is measured in cells and not in size: the dense sphere of radius 1 wins over the
  // coarse one of radius 5.
  EXPECT_EQ(Geometry(4)->GetNumberOfPoints(), dense);

  ASSERT_TRUE(scene.ExtractConnectivity(0, Connectivity(false, 2)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(5), "pieces_outersurface");
  // A lowest z of -5 identifies the sphere of radius 5; the small one would give -0.5 and the
  // dense one -1.
  EXPECT_NEAR(MinimumCoordinate(Geometry(5), 2), -5.0, 1e-6);

  // Unlike mode 0, this mode does honour Replace, and the source keeps its name. From here on
  // object 0 holds the outer region, so tests on all three pieces must come before this.
  ASSERT_TRUE(scene.ExtractConnectivity(0, Connectivity(true, 2)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(0), "pieces");
  EXPECT_NEAR(MinimumCoordinate(Geometry(0), 2), -5.0, 1e-6);
  EXPECT_FALSE(scene.ExtractConnectivity(0, Connectivity(false, 3)).Succeeded);
  // One source, three regions, one largest and one outer region; the replacing call and the
  // refused one add nothing.
  EXPECT_EQ(scene.GetNumberOfObjects(), 6);
}

TEST_F(GeometryOperations, ThresholdKeepsTheBandOrReportsWhyNot)
{
  // A 4 x 4 grid whose scalar is the x coordinate, 0 ... 3.
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(0, 0, 0);
  plane->SetPoint1(3, 0, 0);
  plane->SetPoint2(0, 3, 0);
  plane->SetResolution(3, 3);
  plane->Update();
  // A copy of the filter's output, so that scalars can be attached without touching the filter's
  // own data.
  vtkNew<vtkPolyData> grid;
  grid->DeepCopy(plane->GetOutput());
  std::vector<double> values;
  for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
    values.push_back(grid->GetPoint(i)[0]);
  SetScalars(grid, values);
  CSurfaceObject* source = Add(grid, "grid");
  source->GetActor()->SetPosition(0, 0, 7);
  Add(MakeSquare(), "noscalars");

  const OperationOutcome noScalars = scene.ScalarThreshold(1, Threshold(false, 0, 1));
  EXPECT_FALSE(noScalars.Succeeded);
  EXPECT_EQ(noScalars.Reason, "Selected object does not contain scalar values");
  // The largest scalar is 3, so nothing lies between 5 and 6.
  const OperationOutcome empty = scene.ScalarThreshold(0, Threshold(false, 5, 6));
  EXPECT_FALSE(empty.Succeeded);
  EXPECT_EQ(empty.Reason, "Thresholding resulted in zero points, new point cloud was not created!");
  EXPECT_EQ(scene.GetNumberOfObjects(), 2);

  ASSERT_TRUE(scene.ScalarThreshold(0, Threshold(false, 0.5, 2.25)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(2), "grid_threshold_0.5_to_2.25");
  double bounds[6];
  Geometry(2)->GetBounds(bounds);
  EXPECT_NEAR(bounds[0], 0.5, 1e-6); // crossing cells are cut, not dropped
  EXPECT_NEAR(bounds[1], 2.25, 1e-6);
  EXPECT_NEAR(bounds[4], 7.0, 1e-9); // placed where the source is drawn

  ASSERT_TRUE(scene.ScalarThreshold(0, Threshold(true, 1, 3)).Succeeded);
  // Replacing changes the name here, unlike in the other replacing operations, so the new name
  // tells which band was kept.
  EXPECT_EQ(scene.GetSurfaceName(0), "grid_threshold_1_to_3");
  EXPECT_EQ(source->GetActor()->GetPosition()[2], 7.0);
  // The lower limit of 1 falls on a column of grid points, so the kept part starts exactly there.
  EXPECT_NEAR(MinimumCoordinate(Geometry(0), 0), 1.0, 1e-6);
}

TEST_F(GeometryOperations, CloseHolesClosesOpenSurfacesAndLeavesClosedOnes)
{
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(1.0, 0, 0, 0, 12);
  CSurfaceObject* closed = Add(sphere, "ball");
  closed->GetActor()->SetPosition(0, 3, 0);
  ASSERT_TRUE(scene.CloseHoles(0, Replacing(true)).Succeeded);
  // There is nothing to close, so the counts must not change even though the data passes through
  // the filter.
  EXPECT_EQ(Geometry(0)->GetNumberOfPoints(), sphere->GetNumberOfPoints());
  EXPECT_EQ(Geometry(0)->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  EXPECT_TRUE(IsIdentity(closed->GetActor()->GetMatrix()));
  // The position y = 3 is now in the points: 3 minus radius 1 gives 2.
  EXPECT_NEAR(MinimumCoordinate(Geometry(0), 1), 2.0, 0.02);

  // Cut the ball open with the cut plane, then close it again.
  const double origin[3] = { 0, 3, 0.3 };
  // The cut keeps the side the normal points to, so this leaves the larger part below z = 0.3 with
  // an open rim on top.
  const double down[3] = { 0, 0, -1 };
  SetPlane(origin, down);
  ASSERT_TRUE(scene.CutWithPlane(0).Succeeded);
  // Without an open edge at this point the closing below would prove nothing, so the test stops
  // here if there is none.
  ASSERT_GT(NumberOfBoundaryEdges(Geometry(0)), 0);
  ASSERT_TRUE(scene.CloseHoles(0, Replacing(false)).Succeeded);
  EXPECT_EQ(scene.GetSurfaceName(1), "ball_cut_CloseHoles");
  EXPECT_EQ(NumberOfBoundaryEdges(Geometry(1)), 0);
  // The hole is filled with polygons between the points of the rim; no points are added.
  EXPECT_EQ(Geometry(1)->GetNumberOfPoints(), Geometry(0)->GetNumberOfPoints());
}

TEST_F(GeometryOperations, PrimitivesHaveTheRequestedShape)
{
  ASSERT_TRUE(scene.CreateSphere(Sphere(2, { 1, 2, 3 })).Succeeded);
  ASSERT_TRUE(scene.CreateCylinder(Cylinder(5, 10, 20, true)).Succeeded);
  ASSERT_TRUE(scene.CreateTrapezoid(Trapezoid(4, 1, 2, 45, 45, true)).Succeeded);
  ASSERT_TRUE(scene.CreateCube(Cube(1, 2, 3)).Succeeded);
  double bounds[6];
  Geometry(0)->GetBounds(bounds);
  // With 20 rings from pole to pole, those nearest the equator are at about 85.3 degrees. Their
  // radius is 2 * sin(85.3) = 1.993, so the smallest x is about -0.993 and not -1, hence the wider
  // tolerance.
  EXPECT_NEAR(bounds[0], -1, 0.02);
  EXPECT_NEAR(bounds[4], 1, 1e-6);
  EXPECT_NEAR(bounds[5], 5, 1e-6);
  EXPECT_EQ(NumberOfBoundaryEdges(Geometry(0)), 0);
  Geometry(1)->GetBounds(bounds);
  EXPECT_NEAR(bounds[3], 5, 1e-6); // the cylinder's axis is y
  // 20 sides and 2 caps.
  EXPECT_EQ(Geometry(1)->GetNumberOfPolys(), 22);
  // 24 points fit six faces with four corners each; a box with shared corners would have 8.
  EXPECT_EQ(Geometry(2)->GetNumberOfPoints(), 24);
  Geometry(3)->GetBounds(bounds);
  // Checks the extent alone, so it holds wherever the cube is centred.
  EXPECT_NEAR(bounds[5] - bounds[4], 3, 1e-9);
}

TEST_F(GeometryOperations, EmptyObjectsGiveEmptyResultsOrAreRefused)
{
  vtkNew<vtkPolyData> empty;
  // The data set keeps its own reference to the points, so the temporary vtkNew may go at the end
  // of the statement.
  empty->SetPoints(vtkNew<vtkPoints>());
  Add(empty, "nothing");
  const double origin[3] = { 0, 0, 0 };
  const double up[3] = { 0, 0, 1 };
  SetPlane(origin, up);
  // For these an empty object is valid input: each must add exactly one object, itself without
  // points. The order matters little, since the results stay empty and object 0 is left alone
  // throughout.
  const std::vector<std::function<OperationOutcome()>> operations = {
    [&] { return scene.MirrorInPlane(0); },
    [&] { return scene.FlipObject(0, Replacing(false)); },
    [&] { return scene.MergeAllSets(); },
    [&] { return scene.CalculateNormals(0, Normals(false, true)); },
    [&] { return scene.ExtractConnectivity(0, Connectivity(false, 1)); },
    [&] { return scene.ExtractConnectivity(0, Connectivity(false, 2)); },
    [&] { return scene.CloseHoles(0, Replacing(false)); },
  };
  for (size_t i = 0; i < operations.size(); ++i)
  {
    SCOPED_TRACE(i);
    // The count before the call is also the index the new object will get.
    const int before = scene.GetNumberOfObjects();
    const OperationOutcome outcome = operations[i]();
    EXPECT_TRUE(outcome.Succeeded) << outcome.Reason;
    EXPECT_TRUE(outcome.Messages.empty());
    ASSERT_EQ(scene.GetNumberOfObjects(), before + 1);
    EXPECT_EQ(Geometry(static_cast<unsigned int>(before))->GetNumberOfPoints(), 0);
  }
  // Operations that must make triangles or edges refuse it.
  const struct
  {
    std::function<OperationOutcome()> Run;
    std::string Message;
  } refused[] = {
    { [&] { return scene.DecimateSurface(0, Decimation(false, 0, 0.9, true)); },
      "Selected object has no triangles to decimate" },
    { [&] { return scene.DecimateSurface(0, Decimation(false, 1, 0.9, true)); },
      "Selected object has no triangles to decimate" },
    { [&] { return scene.SubdivideSurface(0, Subdivision(false, 2, 2)); },
      "Selected object has no triangles to subdivide" },
    { [&] { return scene.SmoothSurface(0, Smoothing(1, 20, 0.01, false, false, 30, false)); },
      "The surface could not be smoothed: No data to smooth!" },
    { [&] { return scene.SmoothSurface(0, Smoothing(0, 20, 0.01, true, true, 30, true)); },
      "The surface could not be smoothed: No data to smooth!" },
    { [&] { return scene.ExtractFeatureEdges(0, Edges(3, 30)); },
      "The object has no edges of this type" },
  };
  // Taken after the loop above, whose results are still in the scene. It serves as the reference
  // for all the calls that follow, as none of them may add an object.
  const int before = scene.GetNumberOfObjects();
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.Message);
    const OperationOutcome outcome = r.Run();
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.Reason, r.Message);
  }
  // No regions: nothing to add.
  const OperationOutcome regions = scene.ExtractConnectivity(0, Connectivity(false, 0));
  EXPECT_FALSE(regions.Succeeded);
  EXPECT_TRUE(regions.Messages.empty());
  // The cut replaces its source, so it succeeds without adding an object. It comes last because it
  // renames object 0.
  const OperationOutcome cut = scene.CutWithPlane(0);
  EXPECT_TRUE(cut.Succeeded) << cut.Reason;
  EXPECT_TRUE(cut.Messages.empty());
  EXPECT_EQ(scene.GetNumberOfObjects(), before);
  EXPECT_EQ(scene.GetSurfaceName(0), "nothing_cut");
}

TEST_F(GeometryOperations, RegionsMatchTheConnectivityFilterRegionByRegion)
{
  // Three spheres whose triangles are interleaved, a stray vertex cell, an
  // unused point, float normals: every region must come out as the
  // connectivity filter's own extraction of it, cleaned of unused points.
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(MakeSphere(1.0, 0, 0, 0, 8));
  append->AddInputData(MakeSphere(1.0, 5, 0, 0, 10));
  append->AddInputData(MakeSphere(1.0, 0, 5, 0, 6));
  append->Update();
  vtkPolyData* spheres = append->GetOutput();
  vtkNew<vtkPolyData> mixed;
  vtkNew<vtkPoints> points;
  points->DeepCopy(spheres->GetPoints());
  // Returns the id of the new point, which the vertex cell below refers to.
  const vtkIdType stray = points->InsertNextPoint(9, 9, 9);
  points->InsertNextPoint(-9, -9, -9); // used by no cell
  mixed->SetPoints(points);
  vtkNew<vtkFloatArray> normals;
  normals->DeepCopy(spheres->GetPointData()->GetNormals());
  // One tuple for the stray point and one for the unused point, so that the array has as many
  // normals as there are points.
  normals->InsertNextTuple3(0, 0, 1);
  normals->InsertNextTuple3(0, 0, 1);
  mixed->GetPointData()->SetNormals(normals);
  vtkNew<vtkCellArray> polys;
  const vtkIdType n = spheres->GetNumberOfPolys();
  vtkNew<vtkIdList> ids;
  for (vtkIdType k = 0; k < n; ++k)
  {
    // Steps through the triangles seven at a time and wraps around, which mixes the three spheres
    // but visits each triangle once. With n = 10 the order would be 0, 7, 4, 1, 8, 5, 2, 9, 6, 3.
    // If n were a multiple of 7, some triangles would repeat and others be missed.
    spheres->GetCellPoints((k * 7) % n, ids); // 7 and n share no factor
    polys->InsertNextCell(ids);
  }
  // 7 is prime, so a remainder other than 0 is enough to show that the two numbers share no
  // factor.
  ASSERT_NE(n % 7, 0);
  mixed->SetPolys(polys);
  vtkNew<vtkCellArray> verts;
  verts->InsertNextCell(1, &stray);
  mixed->SetVerts(verts);
  Add(mixed, "mixed");

  ASSERT_TRUE(scene.ExtractConnectivity(0, Connectivity(false, 0)).Succeeded);
  // The source, three spheres and the stray vertex. The unused point belongs to no cell and so
  // forms no region.
  ASSERT_EQ(scene.GetNumberOfObjects(), 5);
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(mixed);
  connectivity->ColorRegionsOn();
  connectivity->SetExtractionModeToSpecifiedRegions();
  for (int region = 0; region < 4; ++region)
  {
    SCOPED_TRACE(region);
    // The list has to be emptied in each pass, otherwise the filter would return the earlier
    // regions along with this one.
    connectivity->InitializeSpecifiedRegionList();
    connectivity->AddSpecifiedRegion(region);
    vtkNew<vtkRemoveUnusedPolyDataPoints> clean;
    clean->SetInputConnection(connectivity->GetOutputPort());
    clean->Update();
    vtkPolyData* expected = clean->GetOutput();
    vtkPolyData* got = Geometry(static_cast<unsigned int>(region + 1));
    // The same points with the same normals (the filter numbers them in its
    // own traversal order, so compare them as sets), and the same cells.
    auto tuples = [](vtkPolyData* p) {
      // Each entry is a position followed by its normal, so sorting keeps the two together and a
      // normal attached to the wrong point is noticed.
      std::vector<std::array<double, 6>> result;
      for (vtkIdType i = 0; i < p->GetNumberOfPoints(); ++i)
      {
        std::array<double, 6> t;
        p->GetPoint(i, t.data());
        p->GetPointData()->GetNormals()->GetTuple(i, t.data() + 3);
        result.push_back(t);
      }
      std::sort(result.begin(), result.end());
      return result;
    };
    EXPECT_EQ(tuples(got), tuples(expected));
    // The reference filter colours its regions with scalars; such helper values must not leak into
    // the scene's objects.
    EXPECT_EQ(got->GetPointData()->GetScalars(), nullptr);
    // The source normals are floats but the result stores doubles. Widening a float to a double is
    // exact, which is why the tuples above can be compared without a tolerance.
    EXPECT_EQ(got->GetPointData()->GetNormals()->GetDataType(), VTK_DOUBLE);
    EXPECT_EQ(got->GetNumberOfVerts(), expected->GetNumberOfVerts());
    EXPECT_EQ(got->GetNumberOfPolys(), expected->GetNumberOfPolys());
    // Also holds for the region of the stray vertex, which has no polygons and thus no edges.
    EXPECT_EQ(NumberOfBoundaryEdges(got), 0);
  }
}

TEST_F(GeometryOperations, DecimationLeavesOutTrianglesWithoutArea)
{
  // A sphere with triangles that repeat a corner (the decimation filters
  // crash on them) and one whose corners lie on a line.
  vtkSmartPointer<vtkPolyData> sphere = MakeSphere(1.0, 0, 0, 0, 24);
  vtkNew<vtkPolyData> broken;
  // A deep copy, so that the points and triangles added below leave the good sphere unchanged for
  // the comparison at the end.
  broken->DeepCopy(sphere);
  const vtkIdType p = broken->GetPoints()->InsertNextPoint(3, 0, 0);
  broken->GetPoints()->InsertNextPoint(4, 0, 0);
  broken->GetPoints()->InsertNextPoint(5, 0, 0);
  // The first triangle uses one corner twice and the second is a single point. The third has three
  // different corners at x = 3, 4 and 5 on one line, so looking for repeated ids would not find
  // it; its area has to be checked.
  const vtkIdType repeated[][3] = { { 0, 0, 1 }, { 2, 2, 2 }, { p, p + 1, p + 2 } };
  for (const auto& triangle : repeated)
  {
    broken->GetPolys()->InsertNextCell(3, triangle);
  }
  Add(broken, "broken");
  for (int method : { 0, 1 })
  {
    SCOPED_TRACE(method);
    const OperationOutcome outcome = scene.DecimateSurface(0, Decimation(false, method, 0.5, true));
    ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
    EXPECT_TRUE(outcome.Messages.empty());
    vtkPolyData* made = Geometry(static_cast<unsigned int>(scene.GetNumberOfObjects() - 1));
    EXPECT_GT(made->GetNumberOfPolys(), 0);
    // Compared with the good sphere, not with the broken copy, so dropping just the three bad
    // triangles is not enough to pass: real ones must have been removed as well.
    EXPECT_LT(made->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  }
}
