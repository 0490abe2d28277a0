#include "C3DScene.h"
#include "SurfaceStatistics.h"
#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <Log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace orvane;

using namespace orvane_test;

TEST(StatisticsText, PointCloudWithoutScalars)
{
  auto cloud = MakePointCloud({ { 0, 0, 0 }, { 2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 0.5 } });
  std::string expected = "Number of points: 4\r\nNumber of verts: 4\r\n";
  if (cloud->GetNumberOfPieces() != 0)
    expected += "Number of pieces: " + std::to_string(cloud->GetNumberOfPieces()) + "\r\n";
  expected +=
    "No scalars\r\nBounds:\r\n (xmin,xmax, ymin,ymax, zmin,zmax) = (0, 2, 0, 3, 0, 0.5)\r\n"
    "Volume:3\r\n";
  C3DScene scene;
  scene.InitScene();
  scene.NewResultObject(cloud, "cloud");
  EXPECT_EQ(scene.GetSurfaceValuesText(0), expected);
  EXPECT_EQ(scene.GetSurfaceValuesText(1), "Surface ID out of range");
}

TEST(StatisticsText, ScalarStatisticsWithPrefixAndSeparator)
{
  auto cloud = MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
  SetScalars(cloud, { 4, 2, 1, 3 });
  const std::string text = BuildStatisticsText(cloud, "\n", "=");
  const std::string scalars =
    "Scalars:\n Min: =1\n Max: =4\n Average: =2.5\n Sdev: =1.11803\n"
    " Median: =3\n RMS: =2.73861\n 5% fractile: =1\n 95% fractile: =4\n\n";
  EXPECT_NE(text.find(scalars), std::string::npos) << text;
  EXPECT_NE(text.find("Number of points: =4\n"), std::string::npos);
  // A flat set has a zero bounding-box volume.
  EXPECT_NE(text.find("Volume:=0\n"), std::string::npos);
}

TEST(StatisticsText, NearlyEqualValuesHaveAZeroSdevAndFiguresMatchTheText)
{
  // 0.01 and its neighbours: the mean of the squares less the squared mean
  // is a tiny negative number here.
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  std::vector<double> values;
  for (vtkIdType i = 0; i < 1000; ++i)
  {
    points->InsertNextPoint(static_cast<double>(i), 0, 0);
    verts->InsertNextCell(1, &i);
    values.push_back(i % 3 == 0 ? std::nextafter(0.01, 1.0) : 0.01);
  }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  SetScalars(cloud, values);
  const std::map<std::string, double> figures = StatisticsFigures(cloud);
  EXPECT_GE(figures.at("scalars-sdev"), 0.0);
  EXPECT_LT(figures.at("scalars-sdev"), 1e-15);
  EXPECT_EQ(figures.at("points"), 1000);
  EXPECT_EQ(figures.at("scalars-max"), std::nextafter(0.01, 1.0));
  EXPECT_EQ(figures.at("bounds-xmax"), 999);
  EXPECT_EQ(BuildStatisticsText(cloud, "\n", "").find("nan"), std::string::npos);
}

TEST(StatisticsText, OnlyDoubleScalarsCountAndTextureCoordinatesAreNoted)
{
  auto square = MakeSquare();
  vtkNew<vtkFloatArray> single;
  for (float v : { 1.f, 2.f, 3.f, 4.f })
    single->InsertNextValue(v);
  square->GetPointData()->SetScalars(single);
  vtkNew<vtkFloatArray> tcoords;
  tcoords->SetNumberOfComponents(2);
  for (int i = 0; i < 4; ++i)
    tcoords->InsertNextTuple2(0, 0);
  square->GetPointData()->SetTCoords(tcoords);
  const std::string text = BuildStatisticsText(square, "\n", "");
  EXPECT_NE(text.find("No scalars\nContains texture coordinates\n\nBounds:"), std::string::npos)
    << text;
}

TEST(StatisticsText, EmptyGeometry)
{
  vtkNew<vtkPolyData> empty;
  const std::string text = BuildStatisticsText(empty, "\n", "");
  EXPECT_EQ(text.rfind("Strange surface -> No points!\n", 0), 0u) << text;
  EXPECT_NE(text.find("No scalars\nBounds:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Volume:"), std::string::npos);
}

TEST(Fractile, IndexIsTheTruncatedProduct)
{
  struct Case
  {
    std::vector<double> Values;
    double P;
    double Expected;
  } cases[] = {
    { { 4, 3, 2, 1 }, 0.5, 3 }, // upper of the two middle values
    { { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }, 0.05, 0 }, { { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }, 0.95, 9 },
    { { 5 }, 0.99, 5 }, { { 2, std::nan(""), 1 }, 0.5, 2 }, // NaN sorts last and breaks nothing
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.P);
    std::vector<double> v = c.Values;
    double out = -1;
    Fractile(v, c.P, out);
    EXPECT_EQ(out, c.Expected);
  }
}

TEST(Fractile, OutOfRangeLeavesTheValueAndComplains)
{
  for (double p : { 1.0, 1.5, -0.5, std::nan("") })
  {
    SCOPED_TRACE(p);
    std::vector<double> v = { 1, 2, 3 };
    double out = 42;
    orvane::RecordingLog log;
    Fractile(v, p, out);
    EXPECT_EQ(log->Text(orvane::LogLevel::Warning), "fractile incorrect\n");
    EXPECT_EQ(out, 42);
  }
  std::vector<double> none;
  double out = 7;
  Fractile(none, 0.5, out);
  EXPECT_EQ(out, 7);
}

TEST(NonManifoldCheck, CountsEdgesSharedByMoreThanTwoTriangles)
{
  std::string message = "unchanged";
  EXPECT_TRUE(CheckMeshForNonManifoldEdges(MakeSphere(), message));
  EXPECT_EQ(message, "unchanged");

  EXPECT_FALSE(CheckMeshForNonManifoldEdges(MakePointCloud({ { 0, 0, 0 }, { 1, 0, 0 } }), message));
  EXPECT_EQ(message, "Iso-surface contains less than 3 points!");

  // Three triangles on the edge 0-1.
  vtkNew<vtkPoints> points;
  const double corners[5][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 } };
  for (const auto& p : corners)
    points->InsertNextPoint(p);
  vtkNew<vtkCellArray> triangles;
  for (vtkIdType third : { 2, 3, 4 })
  {
    const vtkIdType ids[3] = { 0, 1, third };
    triangles->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> fin;
  fin->SetPoints(points);
  fin->SetPolys(triangles);
  EXPECT_FALSE(CheckMeshForNonManifoldEdges(fin, message));
  EXPECT_EQ(message, "Surface contains 1 non-manifold edges!");

  // Four triangles on one edge count once; a second fin elsewhere counts
  // too; a quad among the triangles is counted as VTK's edge filter does.
  struct Case
  {
    std::vector<std::vector<vtkIdType>> cells;
    std::string expected;
  };
  const Case cases[] = {
    { { { 0, 1, 2 }, { 0, 1, 3 }, { 0, 1, 4 }, { 1, 0, 5 } },
      "Surface contains 1 non-manifold edges!" },
    { { { 0, 1, 2 }, { 0, 1, 3 }, { 0, 1, 4 }, { 2, 3, 5 }, { 3, 2, 4 }, { 2, 3, 0 } },
      "Surface contains 2 non-manifold edges!" },
    { { { 0, 1, 2 }, { 0, 1, 3 }, { 0, 1, 4 }, { 2, 3, 4, 5 } },
      "Surface contains 1 non-manifold edges!" },
  };
  points->InsertNextPoint(1, 1, 1);
  for (const Case& c : cases)
  {
    vtkNew<vtkCellArray> cells;
    for (const auto& ids : c.cells)
    {
      cells->InsertNextCell(static_cast<vtkIdType>(ids.size()), ids.data());
    }
    vtkNew<vtkPolyData> surface;
    surface->SetPoints(points);
    surface->SetPolys(cells);
    message.clear();
    EXPECT_FALSE(CheckMeshForNonManifoldEdges(surface, message));
    EXPECT_EQ(message, c.expected);
  }
}
