#include "TestData.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkInformationStringKey.h>
#include <vtkIntArray.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkParallelPolyDataWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using orvane_test::ReadBytes;
using orvane_test::TempDir;

// `count` points spread over a few magnitudes so that both formats meet
// exponents, long mantissas and short ones.
vtkSmartPointer<vtkPolyData> MakeCloud(vtkIdType count, int dataType)
{
  vtkNew<vtkPoints> points;
  points->SetDataType(dataType);
  points->SetNumberOfPoints(count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    const double t = static_cast<double>(i);
    points->SetPoint(i, t / 3.0, -t * 1234.5678, 1.0 / (t + 7.0));
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  return polyData;
}

template<typename ArrayT>
vtkSmartPointer<ArrayT> MakeArray(const char* name, int components, vtkIdType tuples)
{
  auto array = vtkSmartPointer<ArrayT>::New();
  if (name)
  {
    array->SetName(name);
  }
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(tuples);
  for (vtkIdType i = 0; i < array->GetNumberOfValues(); ++i)
  {
    array->SetValue(i, static_cast<typename ArrayT::ValueType>((i % 251) * 0.37 - 20.0));
  }
  return array;
}

vtkSmartPointer<vtkCellArray> MakeCells(std::initializer_list<std::vector<vtkIdType>> cells)
{
  auto array = vtkSmartPointer<vtkCellArray>::New();
  for (const auto& cell : cells)
  {
    array->InsertNextCell(static_cast<vtkIdType>(cell.size()), cell.data());
  }
  return array;
}

struct WriterCase
{
  std::string Name;
  std::function<vtkSmartPointer<vtkPolyData>()> Make;
  // Whether the new writer is expected to format the file itself.
  bool Fast;
  std::function<void(vtkPolyDataWriter*)> Configure = nullptr;
};

std::vector<WriterCase> Cases()
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<WriterCase> cases;
  for (vtkIdType count : { 1, 2, 3, 4, 6, 10 })
  {
    for (int type : { VTK_FLOAT, VTK_DOUBLE })
    {
      const std::string name = std::to_string(count) + (type == VTK_FLOAT ? " float" : " double");
      cases.push_back({ name, [=] { return MakeCloud(count, type); }, true });
    }
  }
  cases.push_back({ "special values",
    [=] {
      const std::vector<double> values = { nan, -nan, inf, -inf, -0.0, 0.0, 4.9e-324, -2e-310,
        1.7976931348623157e308, 1e-300, 123456789.123456789, -1.0 / 3.0,
        static_cast<double>(std::numeric_limits<float>::max()),
        static_cast<double>(std::numeric_limits<float>::denorm_min()), 1e20, 1e-5, 1e-4, 100000.0,
        1000000.0, 0.5 };
      auto polyData = MakeCloud(static_cast<vtkIdType>(values.size()), VTK_DOUBLE);
      auto floats = MakeCloud(static_cast<vtkIdType>(values.size()), VTK_FLOAT);
      vtkNew<vtkDoubleArray> doubles;
      doubles->SetName("d");
      vtkNew<vtkFloatArray> singles;
      singles->SetName("f");
      for (std::size_t i = 0; i < values.size(); ++i)
      {
        const vtkIdType id = static_cast<vtkIdType>(i);
        polyData->GetPoints()->SetPoint(id, values[i], -values[i], values[values.size() - 1 - i]);
        doubles->InsertNextValue(values[i]);
        singles->InsertNextValue(static_cast<float>(values[i]));
      }
      polyData->GetPointData()->SetScalars(doubles);
      polyData->GetPointData()->AddArray(singles);
      return polyData;
    },
    true });
  cases.push_back({ "vertices, lines, polygons and strips",
    [] {
      auto polyData = MakeCloud(12, VTK_FLOAT);
      polyData->SetVerts(MakeCells({ { 0 }, { 1, 2 } }));
      polyData->SetLines(MakeCells({ { 0, 1, 2, 3 }, { 4, 5 } }));
      polyData->SetPolys(MakeCells({ { 0, 1, 2 }, { 3, 4, 5, 6 }, { 7, 8, 9, 10, 11 } }));
      polyData->SetStrips(MakeCells({ { 0, 1, 2, 3, 4 } }));
      return polyData;
    },
    true });
  cases.push_back(
    { "triangulated sphere", [] { return orvane_test::MakeSphere(2.0, 1, 2, 3, 9); }, true });
  cases.push_back({ "point cloud with vertices",
    [] {
      return orvane_test::MakePointCloud({ { 0, 0, 0 }, { 1, 2, 3 }, { -1e-7, 5e9, 0.1 } });
    },
    true });
  cases.push_back({ "cached range on the points",
    [] {
      auto polyData = MakeCloud(5, VTK_DOUBLE);
      double range[2];
      polyData->GetPoints()->GetData()->GetRange(range, 0);
      return polyData;
    },
    true });
  cases.push_back({ "scalars of one and three components, normals, texture coordinates",
    [] {
      auto polyData = MakeCloud(11, VTK_FLOAT);
      auto* pd = polyData->GetPointData();
      pd->SetScalars(MakeArray<vtkFloatArray>(nullptr, 3, 11));
      pd->SetNormals(MakeArray<vtkFloatArray>("n", 3, 11));
      pd->SetTCoords(MakeArray<vtkDoubleArray>(nullptr, 2, 11));
      pd->SetVectors(MakeArray<vtkDoubleArray>(nullptr, 3, 11));
      return polyData;
    },
    true });
  cases.push_back({ "one-component scalars, unnamed normals, 3-component texture coordinates",
    [] {
      auto polyData = MakeCloud(9, VTK_DOUBLE);
      auto* pd = polyData->GetPointData();
      pd->SetScalars(MakeArray<vtkDoubleArray>("distance", 1, 9));
      pd->SetNormals(MakeArray<vtkFloatArray>(nullptr, 3, 9));
      pd->SetTCoords(MakeArray<vtkFloatArray>("uvw", 3, 9));
      pd->SetVectors(MakeArray<vtkFloatArray>("v.1", 3, 9));
      return polyData;
    },
    true });
  cases.push_back({ "int scalars and several named arrays",
    [] {
      auto polyData = MakeCloud(8, VTK_FLOAT);
      auto* pd = polyData->GetPointData();
      pd->SetScalars(MakeArray<vtkIntArray>("labels", 1, 8));
      pd->AddArray(MakeArray<vtkDoubleArray>("a", 1, 8));
      pd->AddArray(MakeArray<vtkFloatArray>("b-2", 4, 8));
      pd->AddArray(MakeArray<vtkIntArray>("c_3", 2, 8));
      pd->AddArray(MakeArray<vtkFloatArray>(nullptr, 1, 8));
      return polyData;
    },
    true });
  cases.push_back({ "one array as scalars and vectors",
    [] {
      auto polyData = MakeCloud(4, VTK_FLOAT);
      auto array = MakeArray<vtkFloatArray>("both", 3, 4);
      polyData->GetPointData()->SetScalars(array);
      polyData->GetPointData()->SetVectors(array);
      polyData->GetPointData()->AddArray(MakeArray<vtkFloatArray>("extra", 1, 4));
      return polyData;
    },
    true });
  cases.push_back({ "named arrays without attributes",
    [] {
      auto polyData = MakeCloud(4, VTK_DOUBLE);
      polyData->GetPointData()->AddArray(MakeArray<vtkDoubleArray>("x", 3, 4));
      polyData->GetPointData()->AddArray(MakeArray<vtkDoubleArray>("y", 1, 4));
      return polyData;
    },
    true });
  cases.push_back({ "cell data and data set field data",
    [] {
      auto polyData = orvane_test::MakeSquare(3.0);
      polyData->GetCellData()->SetScalars(MakeArray<vtkDoubleArray>("area", 1, 2));
      polyData->GetCellData()->SetNormals(MakeArray<vtkFloatArray>(nullptr, 3, 2));
      polyData->GetCellData()->AddArray(MakeArray<vtkIntArray>("region", 1, 2));
      polyData->GetPointData()->SetScalars(MakeArray<vtkFloatArray>("s", 1, 4));
      polyData->GetFieldData()->AddArray(MakeArray<vtkDoubleArray>("meta", 2, 3));
      return polyData;
    },
    true });
  cases.push_back({ "array metadata",
    [] {
      auto polyData = MakeCloud(3, VTK_FLOAT);
      auto ranged = MakeArray<vtkDoubleArray>("ranged", 1, 3);
      double range[2];
      ranged->GetRange(range);
      auto labelled = MakeArray<vtkFloatArray>("labelled", 1, 3);
      labelled->GetInformation()->Set(vtkDataArray::UNITS_LABEL(), "mm");
      auto touched = MakeArray<vtkFloatArray>("touched", 1, 3);
      touched->GetInformation();
      polyData->GetPointData()->SetScalars(ranged);
      polyData->GetPointData()->AddArray(labelled);
      polyData->GetPointData()->AddArray(touched);
      return polyData;
    },
    true });
  cases.push_back({ "100000 random doubles",
    [] {
      std::mt19937_64 random(20261215);
      std::uniform_real_distribution<double> coordinate(-1e3, 1e3);
      const vtkIdType count = 100000;
      auto polyData = MakeCloud(count, VTK_DOUBLE);
      vtkNew<vtkDoubleArray> scalars;
      scalars->SetName("scalars");
      scalars->SetNumberOfTuples(count);
      for (vtkIdType i = 0; i < count; ++i)
      {
        polyData->GetPoints()->SetPoint(
          i, coordinate(random), coordinate(random) * 1e-6, coordinate(random) * 1e9);
        scalars->SetValue(i, coordinate(random));
      }
      polyData->GetPointData()->SetScalars(scalars);
      return polyData;
    },
    true });
  // Cases the legacy writer handles in its own way; the new writer must hand
  // them over unchanged.
  cases.push_back({ "empty", [] { return vtkSmartPointer<vtkPolyData>::New(); }, false });
  cases.push_back({ "points without coordinates",
    [] {
      auto polyData = vtkSmartPointer<vtkPolyData>::New();
      vtkNew<vtkPoints> points;
      points->SetDataTypeToDouble();
      polyData->SetPoints(points);
      return polyData;
    },
    false });
  cases.push_back({ "unsigned char colours",
    [] {
      auto polyData = MakeCloud(5, VTK_FLOAT);
      polyData->GetPointData()->SetScalars(MakeArray<vtkUnsignedCharArray>("RGB", 3, 5));
      return polyData;
    },
    false });
  cases.push_back({ "scalars with a lookup table",
    [] {
      auto polyData = MakeCloud(5, VTK_FLOAT);
      auto scalars = MakeArray<vtkFloatArray>("s", 1, 5);
      vtkNew<vtkLookupTable> table;
      table->SetNumberOfTableValues(2);
      table->Build();
      scalars->SetLookupTable(table);
      polyData->GetPointData()->SetScalars(scalars);
      return polyData;
    },
    false });
  cases.push_back({ "id array",
    [] {
      auto polyData = MakeCloud(3, VTK_FLOAT);
      polyData->GetPointData()->AddArray(MakeArray<vtkIdTypeArray>("ids", 1, 3));
      return polyData;
    },
    false });
  cases.push_back({ "component names",
    [] {
      auto polyData = MakeCloud(3, VTK_FLOAT);
      auto array = MakeArray<vtkFloatArray>("named", 2, 3);
      array->SetComponentName(0, "first");
      polyData->GetPointData()->AddArray(array);
      return polyData;
    },
    false });
  cases.push_back({ "name with a blank",
    [] {
      auto polyData = MakeCloud(3, VTK_FLOAT);
      polyData->GetPointData()->SetScalars(MakeArray<vtkFloatArray>("signed distance", 1, 3));
      return polyData;
    },
    false });
  cases.push_back({ "array shorter than the points",
    [] {
      auto polyData = MakeCloud(3, VTK_FLOAT);
      polyData->GetPointData()->AddArray(MakeArray<vtkFloatArray>("short", 1, 2));
      return polyData;
    },
    false });
  cases.push_back({ "binary file", [] { return MakeCloud(10, VTK_DOUBLE); }, false,
    [](vtkPolyDataWriter* w) { w->SetFileTypeToBinary(); } });
  cases.push_back({ "legacy 4.2 layout", [] { return orvane_test::MakeSphere(); }, false,
    [](
      vtkPolyDataWriter* w) { w->SetFileVersion(vtkDataWriter::VTK_LEGACY_READER_VERSION_4_2); } });
  cases.push_back({ "scalars name override",
    [] {
      auto polyData = MakeCloud(3, VTK_FLOAT);
      polyData->GetPointData()->SetScalars(MakeArray<vtkFloatArray>("s", 1, 3));
      return polyData;
    },
    false, [](vtkPolyDataWriter* w) { w->SetScalarsName("other"); } });
  return cases;
}

TEST(FastWriters, ParallelPolyDataWriterMatchesVtkByteForByte)
{
  TempDir dir;
  for (const WriterCase& c : Cases())
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> polyData = c.Make();
    vtkNew<vtkPolyDataWriter> reference;
    vtkNew<vtkParallelPolyDataWriter> writer;
    for (vtkPolyDataWriter* w : { reference.GetPointer(), static_cast<vtkPolyDataWriter*>(writer) })
    {
      if (c.Configure)
      {
        c.Configure(w);
      }
      w->SetInputData(polyData);
    }
    reference->SetFileName(dir.File("reference.vtk").c_str());
    writer->SetFileName(dir.File("parallel.vtk").c_str());
    ASSERT_EQ(reference->Write(), 1);
    ASSERT_EQ(writer->Write(), 1);
    EXPECT_EQ(writer->GetErrorCode(), 0);
    EXPECT_EQ(writer->GetWroteInParallel(), c.Fast);
    const std::string expected = ReadBytes(dir.File("reference.vtk"));
    const std::string written = ReadBytes(dir.File("parallel.vtk"));
    ASSERT_FALSE(expected.empty());
    if (written != expected)
    {
      std::size_t at = 0;
      while (at < written.size() && at < expected.size() && written[at] == expected[at])
      {
        ++at;
      }
      ADD_FAILURE() << "first difference at byte " << at << ": expected \""
                    << expected.substr(at > 40 ? at - 40 : 0, 80) << "\", written \""
                    << written.substr(at > 40 ? at - 40 : 0, 80) << "\"";
    }
  }
}

TEST(FastWriters, ParallelPolyDataWriterWritesToAStringLikeVtk)
{
  auto polyData = MakeCloud(100, VTK_DOUBLE);
  polyData->GetPointData()->SetScalars(MakeArray<vtkDoubleArray>("s", 1, 100));
  vtkNew<vtkPolyDataWriter> reference;
  vtkNew<vtkParallelPolyDataWriter> writer;
  for (vtkPolyDataWriter* w : { reference.GetPointer(), static_cast<vtkPolyDataWriter*>(writer) })
  {
    w->SetInputData(polyData);
    w->WriteToOutputStringOn();
    ASSERT_EQ(w->Write(), 1);
  }
  EXPECT_TRUE(writer->GetWroteInParallel());
  EXPECT_EQ(std::string(writer->GetOutputString(), writer->GetOutputStringLength()),
    std::string(reference->GetOutputString(), reference->GetOutputStringLength()));
}

TEST(FastWriters, ParallelPolyDataWriterReportsAFolderThatCannotBeOpened)
{
  TempDir dir;
  vtkNew<vtkParallelPolyDataWriter> writer;
  writer->SetInputData(MakeCloud(10, VTK_FLOAT));
  writer->SetFileName(dir.File("missing/out.vtk").c_str());
  vtkObject::GlobalWarningDisplayOff();
  EXPECT_NE(writer->Write(), 1);
  vtkObject::GlobalWarningDisplayOn();
  EXPECT_NE(writer->GetErrorCode(), 0);
  EXPECT_FALSE(orvane_test::FileExists(dir.File("missing/out.vtk")));
}
} // namespace
