// Alignment by point pairs in the program: points picked with the mouse on
// two objects, the pairs mended in the panel's table, the source aligned.
// Runs under Xvfb with the other program tests.

#include "CPointPairMarks.h"
#include "CPointPairPanel.h"
#include "CSurfaceObject.h"
#include "ShellFixture.h"

#include <QPushButton>
#include <QTableWidget>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkStringArray.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <array>
#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace orvane_test_app
{
namespace
{
using Side = CPointPairPanel::Side;

// An irregular pyramid: four base corners in z = 0 and an apex (id 4),
// all far apart on the screen when seen from +z.
vtkSmartPointer<vtkPolyData> Pyramid()
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(-1.0, -1.0, 0.0);
  points->InsertNextPoint(1.2, -0.9, 0.0);
  points->InsertNextPoint(1.0, 1.1, 0.0);
  points->InsertNextPoint(-0.8, 1.0, 0.0);
  points->InsertNextPoint(0.2, 0.1, 1.0);
  vtkNew<vtkCellArray> triangles;
  const vtkIdType faces[6][3] = { { 0, 1, 4 }, { 1, 2, 4 }, { 2, 3, 4 }, { 3, 0, 4 }, { 0, 2, 1 },
    { 0, 3, 2 } };
  for (const auto& face : faces)
  {
    triangles->InsertNextCell(3, face);
  }
  auto pyramid = vtkSmartPointer<vtkPolyData>::New();
  pyramid->SetPoints(points);
  pyramid->SetPolys(triangles);
  return pyramid;
}

class PointPairShell : public ShellFixture
{
protected:
  // "src" at the origin; "tgt" is it turned, and placed beside it by its
  // actor, so that the whole motion is the rotation then the shift.
  void SetUp() override
  {
    ShellFixture::SetUp();
    Scene()->NewResultObject(Pyramid(), "src");
    vtkNew<vtkTransform> turn;
    turn->RotateWXYZ(40, 0.3, -0.5, 0.8);
    vtkNew<vtkTransformPolyDataFilter> move;
    move->SetTransform(turn);
    move->SetInputData(Pyramid());
    move->Update();
    Scene()->NewResultObject(move->GetOutput(), "tgt");
    Scene()->GetActor(1)->SetPosition(4.0, 0.5, -0.3);
    Motion->PostMultiply();
    Motion->RotateWXYZ(40, 0.3, -0.5, 0.8);
    Motion->Translate(4.0, 0.5, -0.3);

    ASSERT_TRUE(Frame()->RunCommand(ID_PROCESS_POINT_PAIRS));
    Panel = Frame()->findChild<CPointPairPanel*>();
    ASSERT_NE(Panel, nullptr);
    // The dock takes room from the view: frame both objects in what is left.
    QTest::qWait(100);
    Scene()->GetRenderer()->ResetCamera();
    View()->Redraw();
  }

  // The world position of point `id` of object `index`.
  std::array<double, 3> World(int index, vtkIdType id)
  {
    double p[4] = { 0, 0, 0, 1 };
    Scene()->GetSurface(static_cast<unsigned int>(index))->GetPolyData()->GetPoint(id, p);
    double w[4];
    Scene()->GetActor(static_cast<unsigned int>(index))->GetMatrix()->MultiplyPoint(p, w);
    return { w[0], w[1], w[2] };
  }

  // A mouse click on the view where point `id` of object `index` is drawn.
  void ClickOn(int index, vtkIdType id)
  {
    const std::array<double, 3> w = World(index, id);
    vtkRenderer* renderer = Scene()->GetRenderer();
    renderer->SetWorldPoint(w[0], w[1], w[2], 1.0);
    renderer->WorldToDisplay();
    const double* d = renderer->GetDisplayPoint();
    const double ratio = VTKWidget()->devicePixelRatioF();
    const double height = std::lround(VTKWidget()->height() * ratio);
    const QPoint at(static_cast<int>(std::lround(d[0] / ratio)),
      static_cast<int>(std::lround((height - 1 - d[1]) / ratio)));
    QTest::mouseClick(VTKWidget(), Qt::LeftButton, Qt::NoModifier, at);
  }

  void Press(const char* button)
  {
    auto* found = Panel->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(found, nullptr) << button;
    QTest::mouseClick(found, Qt::LeftButton);
  }

  vtkPolyData* MarksOf(Side side) { return Panel->GetMarks(side).GetMarks(); }

  vtkNew<vtkTransform> Motion;
  CPointPairPanel* Panel = nullptr;
};

std::array<double, 16> MatrixOf(const OperationOutcome& outcome)
{
  std::array<double, 16> m{};
  std::istringstream in(outcome.Texts.count("matrix") ? outcome.Texts.at("matrix") : "");
  in.imbue(std::locale::classic());
  for (double& value : m)
  {
    in >> value;
  }
  return m;
}
} // namespace

TEST_F(PointPairShell, PickedPairsMendedInTheTableAlignTheSourceExactly)
{
  EXPECT_TRUE(Panel->IsPicking());
  EXPECT_EQ(Panel->GetSourceIndex(), 0);
  EXPECT_EQ(Panel->GetTargetIndex(), 1);
  // The target's second and third points are picked the wrong way round.
  for (vtkIdType id : { 0, 1, 2, 4 })
  {
    ClickOn(0, id);
  }
  for (vtkIdType id : { 0, 2, 1, 4 })
  {
    ClickOn(1, id);
  }
  ASSERT_EQ(Panel->GetPoints(Side::SourceSide), (std::vector<vtkIdType>{ 0, 1, 2, 4 }));
  ASSERT_EQ(Panel->GetPoints(Side::TargetSide), (std::vector<vtkIdType>{ 0, 2, 1, 4 }));
  EXPECT_EQ(Panel->GetTable()->rowCount(), 4);

  // Each side is marked at its points, numbered in pick order.
  vtkPolyData* marks = MarksOf(Side::TargetSide);
  ASSERT_EQ(marks->GetNumberOfPoints(), 4);
  auto* numbers = vtkStringArray::SafeDownCast(marks->GetPointData()->GetAbstractArray("Number"));
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->GetValue(1), " 2");
  const std::array<double, 3> expected = World(1, 2);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_DOUBLE_EQ(marks->GetPoint(1)[i], expected[i]);
  }
  EXPECT_TRUE(Panel->GetMarks(Side::SourceSide).GetLabels()->GetVisibility());

  // The second target point goes one pair down, which mends both pairs.
  Panel->GetTable()->setCurrentCell(1, Side::TargetSide);
  Press("MoveDown");
  ASSERT_EQ(Panel->GetPoints(Side::TargetSide), (std::vector<vtkIdType>{ 0, 1, 2, 4 }));

  Press("Align");
  const OperationOutcome& aligned = Panel->GetLastOutcome();
  ASSERT_TRUE(aligned.Succeeded) << aligned.Reason;
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 3);
  EXPECT_EQ(Scene()->GetSurfaceName(2), "src_PairAlignedTo_tgt");
  const std::array<double, 16> m = MatrixOf(aligned);
  for (int i = 0; i < 16; ++i)
  {
    EXPECT_NEAR(m[i], Motion->GetMatrix()->GetElement(i / 4, i % 4), 1e-9) << i;
  }
  EXPECT_NE(Panel->GetReportText().find("RMS distance of the pairs"), std::string::npos);
  // The new object is offered, the pairs stay for another try.
  EXPECT_EQ(Panel->GetTable()->rowCount(), 4);
}

TEST_F(PointPairShell, RemovedPairsLeaveTooFewAndClearEmptiesTheMarks)
{
  for (vtkIdType id : { 0, 1, 2 })
  {
    ClickOn(0, id);
    ClickOn(1, id);
  }
  // A click on the empty background adds nothing.
  QTest::mouseClick(VTKWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  ASSERT_EQ(Panel->GetNumberOfRows(), 3);

  Panel->GetTable()->setCurrentCell(0, Side::SourceSide);
  Press("RemovePair");
  EXPECT_EQ(Panel->GetPoints(Side::SourceSide), (std::vector<vtkIdType>{ 1, 2 }));
  EXPECT_EQ(Panel->GetPoints(Side::TargetSide), (std::vector<vtkIdType>{ 1, 2 }));
  EXPECT_EQ(MarksOf(Side::SourceSide)->GetNumberOfPoints(), 2);

  Press("Align");
  EXPECT_FALSE(Panel->GetLastOutcome().Succeeded);
  EXPECT_EQ(Panel->GetReportText(), "At least 3 point pairs are needed");
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 2);

  // A pick with no partner is refused before the scene sees it.
  ClickOn(0, 4);
  Press("Align");
  EXPECT_EQ(Panel->GetReportText(),
    "Every source point needs its target point (3 source points, 2 target points)");

  Press("Clear");
  EXPECT_EQ(Panel->GetTable()->rowCount(), 0);
  EXPECT_EQ(MarksOf(Side::TargetSide)->GetNumberOfPoints(), 0);
  EXPECT_FALSE(Panel->GetMarks(Side::TargetSide).GetDots()->GetVisibility());
}
} // namespace orvane_test_app
