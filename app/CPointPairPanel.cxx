/*
 * Collects matching points on two scene objects and aligns the source to the target with them.
 * Each side keeps its object and a list of point ids; equal positions in the two lists form a
 * pair. World coordinates are not stored but worked out from the ids and the actor's matrix when
 * needed, so table, marks and alignment follow an object that moves. Changes to the picks go
 * through ShowPicks, which rebuilds the table and the marks. Scene changes are noticed by
 * comparing the scene with a remembered list, and Refresh then brings the choosers and picks up to
 * date.
 */
#include "CPointPairPanel.h"

#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "COperationRunner.h"
#include "CPointPairMarks.h"
#include "CSurfaceObject.h"
#include "NumberFormat.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkMatrix4x4.h>
#include <vtkPointPicker.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>

namespace orvane
{
namespace
{
// A press and release closer than this (in pixels) is a click, not a drag.
constexpr int ClickSlack = 3;
// The picker looks this far around the click, as a share of the render
// window's diagonal: a few pixels.
constexpr double PickTolerance = 0.005;

const std::array<double, 3> SourceColour = { 1.0, 0.55, 0.1 };
const std::array<double, 3> TargetColour = { 0.2, 0.6, 1.0 };

// Indices count from 0 but labels from 1: index 0 named "skull" reads "1: skull".
QString ObjectLabel(const C3DScene& scene, int index)
{
  return QString::number(index + 1) + QStringLiteral(": ") +
    QString::fromStdString(scene.GetSurfaceName(static_cast<unsigned int>(index)));
}
} // namespace

CPointPairPanel::CPointPairPanel(CMainFrame& frame, QWidget* parent)
  : QWidget(parent)
  , Frame(frame)
  , Renderer(frame.GetScene()->GetRenderer())
  , Picker(vtkSmartPointer<vtkPointPicker>::New())
  , RenderObserver(vtkSmartPointer<vtkCallbackCommand>::New())
{
  this->Picker->SetTolerance(PickTolerance);
  // Only actors on the pick list can be hit, so other objects in front of the source or target do
  // not take the click.
  this->Picker->PickFromListOn();
  this->Marks[SourceSide] = std::make_unique<CPointPairMarks>(this->Renderer, SourceColour);
  this->Marks[TargetSide] = std::make_unique<CPointPairMarks>(this->Renderer, TargetColour);

  auto* form = new QFormLayout;
  const char* chooserLabels[2] = { "Source object:", "Target object:" };
  for (int side = 0; side < 2; ++side)
  {
    this->Choosers[side] = new QComboBox(this);
    form->addRow(QString::fromLatin1(chooserLabels[side]), this->Choosers[side]);
    connect(
      this->Choosers[side], QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        // Updating is set while code fills or sets the choosers; only a change made outside such a
        // stretch may replace the picks.
        if (!this->Updating)
        {
          this->TakeChoosers();
          this->ShowPicks();
        }
      });
  }

  this->PickButton = new QPushButton(QStringLiteral("Pick points"), this);
  this->PickButton->setCheckable(true);
  this->PickButton->setToolTip(QStringLiteral(
    "While on, a click on the source or the target adds the point under the mouse to its side"));

  this->Table = new QTableWidget(0, 2, this);
  this->Table->setHorizontalHeaderLabels(
    { QStringLiteral("Source point"), QStringLiteral("Target point") });
  this->Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  this->Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  this->Table->setSelectionMode(QAbstractItemView::SingleSelection);
  // Single cells are selected, not rows, because moving acts on one side of a pair.
  this->Table->setSelectionBehavior(QAbstractItemView::SelectItems);

  auto* removeButton = new QPushButton(QStringLiteral("Remove Pair"), this);
  auto* upButton = new QPushButton(QStringLiteral("Move Up"), this);
  auto* downButton = new QPushButton(QStringLiteral("Move Down"), this);
  auto* clearButton = new QPushButton(QStringLiteral("Clear"), this);
  removeButton->setObjectName(QStringLiteral("RemovePair"));
  upButton->setObjectName(QStringLiteral("MoveUp"));
  downButton->setObjectName(QStringLiteral("MoveDown"));
  clearButton->setObjectName(QStringLiteral("Clear"));
  upButton->setToolTip(QStringLiteral("Move the selected point to the pair above"));
  downButton->setToolTip(QStringLiteral("Move the selected point to the pair below"));
  auto* editing = new QGridLayout;
  editing->addWidget(removeButton, 0, 0);
  editing->addWidget(clearButton, 0, 1);
  editing->addWidget(upButton, 1, 0);
  editing->addWidget(downButton, 1, 1);

  this->ReplaceBox = new QCheckBox(QStringLiteral("Replace source surface with result"), this);
  this->RefineBox = new QCheckBox(QStringLiteral("Refine with ICP"), this);
  this->AlignButton = new QPushButton(QStringLiteral("Align"), this);
  this->AlignButton->setObjectName(QStringLiteral("Align"));
  this->Report = new QPlainTextEdit(this);
  this->Report->setReadOnly(true);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(this->PickButton);
  layout->addWidget(this->Table, 1);
  layout->addLayout(editing);
  layout->addWidget(this->ReplaceBox);
  layout->addWidget(this->RefineBox);
  layout->addWidget(this->AlignButton);
  layout->addWidget(this->Report, 1);

  connect(this->PickButton, &QPushButton::toggled, this, [this](bool on) { this->SetPicking(on); });
  connect(removeButton, &QPushButton::clicked, this, [this]() {
    // The current row is -1 while no cell is current.
    if (this->Table->currentRow() >= 0)
    {
      this->RemovePair(this->Table->currentRow());
    }
  });
  connect(upButton, &QPushButton::clicked, this, [this]() { this->MoveSelected(-1); });
  connect(downButton, &QPushButton::clicked, this, [this]() { this->MoveSelected(1); });
  connect(clearButton, &QPushButton::clicked, this, [this]() { this->Clear(); });
  connect(this->AlignButton, &QPushButton::clicked, this, [this]() { this->Align(); });

  // The marks follow their objects whenever the view is drawn, also while
  // an object is moved with the mouse.
  this->RenderObserver->SetClientData(this);
  // A captureless lambda serves as the plain function pointer VTK wants, so the panel comes in as
  // client data. StartEvent comes before the drawing, which puts the marks at their new places in
  // the same frame. SetPoints returns early when nothing moved.
  this->RenderObserver->SetCallback([](vtkObject*, unsigned long, void* self, void*) {
    auto* panel = static_cast<CPointPairPanel*>(self);
    for (int side = 0; side < 2; ++side)
    {
      panel->Marks[side]->SetPoints(panel->WorldPoints(static_cast<Side>(side)));
    }
  });
  this->Renderer->AddObserver(vtkCommand::StartEvent, this->RenderObserver);

  frame.GetView()->GetVTKWidget()->installEventFilter(this);
  // The signal comes each time the event loop is about to wait, so changes to the scene are
  // noticed without the scene having to report them. FollowScene therefore runs very often and
  // must stay cheap when nothing has changed.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
    &CPointPairPanel::FollowScene);
  this->Refresh();
}

CPointPairPanel::~CPointPairPanel()
{
  // The observer holds a bare pointer to this panel, so it must not outlive it on the renderer.
  this->Renderer->RemoveObserver(this->RenderObserver);
}

// Gives -1 for no object. Callers look a stored pointer up here before they use it, and treat a
// negative index as "not in the scene".
int CPointPairPanel::IndexOf(const CSurfaceObject* object) const
{
  return object ? this->Frame.GetScene()->IndexOf(object) : -1;
}

// Compares count, order, identity and name of the objects with what Refresh last recorded. A
// rename counts as a change because the choosers show names. New geometry or a new placement
// inside the same object is not seen here.
void CPointPairPanel::FollowScene()
{
  const C3DScene& scene = *this->Frame.GetScene();
  bool same = static_cast<int>(this->Shown.size()) == scene.GetNumberOfObjects();
  for (std::size_t i = 0; same && i < this->Shown.size(); ++i)
  {
    const CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(i));
    same = this->Shown[i].first == object && this->Shown[i].second == object->GetName();
  }
  if (!same)
  {
    this->Refresh();
  }
}

// Rebuilds the choosers and keeps the picks of objects that are still in the scene. Objects are
// found by pointer, so picks survive when their object only changes its position in the list.
void CPointPairPanel::Refresh()
{
  const C3DScene& scene = *this->Frame.GetScene();
  const int count = scene.GetNumberOfObjects();
  this->Shown.clear();
  for (int i = 0; i < count; ++i)
  {
    const CSurfaceObject* object = scene.GetSurface(static_cast<unsigned int>(i));
    this->Shown.emplace_back(object, object->GetName());
  }
  // Clearing and filling a combo box emits currentIndexChanged; without the flag TakeChoosers
  // would see half-filled choosers and throw the picks away.
  this->Updating = true;
  for (int side = 0; side < 2; ++side)
  {
    Picks& picks = this->Sides[side];
    int index = this->IndexOf(picks.Object);
    if (index < 0)
    {
      // A new choice, or the chosen object has gone: the first object for
      // the source, the second for the target.
      picks = Picks();
      // With one object both sides get index 0, as min(1, 0) is 0 for the target; with none the
      // index is -1 and the object null.
      index = std::min(side, count - 1);
      picks.Object = index >= 0 ? scene.GetSurface(static_cast<unsigned int>(index)) : nullptr;
    }
    const vtkIdType points = picks.Object ? picks.Object->GetPolyData()->GetNumberOfPoints() : 0;
    // Ids beyond the current geometry are dropped, as when an object now has fewer points: with
    // 100 points, id 99 stays and id 100 goes.
    picks.Ids.erase(std::remove_if(picks.Ids.begin(), picks.Ids.end(),
                      [points](vtkIdType id) { return id >= points; }),
      picks.Ids.end());
    QComboBox* chooser = this->Choosers[side];
    chooser->clear();
    for (int i = 0; i < count; ++i)
    {
      chooser->addItem(ObjectLabel(scene, i));
    }
    chooser->setCurrentIndex(index);
  }
  this->Updating = false;
  this->ShowPicks();
}

void CPointPairPanel::TakeChoosers()
{
  const C3DScene& scene = *this->Frame.GetScene();
  for (int side = 0; side < 2; ++side)
  {
    const int index = this->Choosers[side]->currentIndex();
    CSurfaceObject* chosen =
      index >= 0 ? scene.GetSurface(static_cast<unsigned int>(index)) : nullptr;
    // Ids only mean something within their own object, so another object starts with an empty
    // list. The other side, whose object is unchanged, keeps its picks.
    if (chosen != this->Sides[side].Object)
    {
      this->Sides[side] = Picks();
      this->Sides[side].Object = chosen;
    }
  }
}

void CPointPairPanel::SetObjects(int source, int target)
{
  // Both choosers are set before either is read, so the picks are taken and shown once.
  this->Updating = true;
  this->Choosers[SourceSide]->setCurrentIndex(source);
  this->Choosers[TargetSide]->setCurrentIndex(target);
  this->Updating = false;
  this->TakeChoosers();
  this->ShowPicks();
}

int CPointPairPanel::GetSourceIndex() const
{
  return this->IndexOf(this->Sides[SourceSide].Object);
}

int CPointPairPanel::GetTargetIndex() const
{
  return this->IndexOf(this->Sides[TargetSide].Object);
}

void CPointPairPanel::SetPicking(bool picking)
{
  // setChecked emits toggled, which calls this method again; the comparison ends that second
  // round.
  if (this->PickButton->isChecked() != picking)
  {
    this->PickButton->setChecked(picking);
  }
  // A press made before the switch must not be completed as a click afterwards.
  this->Pressed = false;
}

bool CPointPairPanel::IsPicking() const
{
  return this->PickButton->isChecked();
}

bool CPointPairPanel::eventFilter(QObject* watched, QEvent* event)
{
  if (!this->IsPicking() || !watched->isWidgetType())
  {
    return QWidget::eventFilter(watched, event);
  }
  // The click still reaches the view, which turns a click without motion
  // into nothing.
  if (event->type() == QEvent::MouseButtonPress)
  {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Pressing another button while the left one is held clears the flag, so that gesture does not
    // pick.
    this->Pressed = mouse->button() == Qt::LeftButton;
    this->PressedAt = mouse->pos();
  }
  else if (event->type() == QEvent::MouseButtonRelease && this->Pressed)
  {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    this->Pressed = false;
    // The distance is horizontal plus vertical: 2 across and 1 down make 3 and count as a click, 2
    // and 2 make 4 and count as a drag.
    if (mouse->button() == Qt::LeftButton &&
      (mouse->pos() - this->PressedAt).manhattanLength() <= ClickSlack)
    {
      this->PickAt(mouse->pos().x(), mouse->pos().y());
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Takes a position in the widget's logical pixels from its top left corner, and adds the point
// found there to the side whose object was hit. A miss is told in the report.
bool CPointPairPanel::PickAt(int x, int y)
{
  QVTKOpenGLNativeWidget* widget = this->Frame.GetView()->GetVTKWidget();
  // The render window counts device pixels from the bottom.
  const double ratio = widget->devicePixelRatioF();
  const int height = static_cast<int>(std::lround(widget->height() * ratio));
  const double displayX = std::floor(x * ratio);
  // The last -1 turns a count of rows into an index. With height 400 and ratio 2 the window has
  // 800 rows; y = 10 becomes 800 - 20 - 1 = 779, and y = 0 becomes 799, the top row.
  const double displayY = height - std::floor(y * ratio) - 1;

  // The list is built afresh for every pick, because the chosen objects may have changed since the
  // last one.
  this->Picker->InitializePickList();
  for (const Picks& picks : this->Sides)
  {
    if (this->IndexOf(picks.Object) >= 0)
    {
      this->Picker->AddPickList(picks.Object->GetActor());
    }
  }
  if (!this->Picker->Pick(displayX, displayY, 0.0, this->Renderer) ||
    this->Picker->GetPointId() < 0)
  {
    this->ShowReport("No point of the source or the target under the mouse");
    return false;
  }
  // The source is tried first, so if both sides have the same object the point goes to the source.
  for (int side = 0; side < 2; ++side)
  {
    const CSurfaceObject* object = this->Sides[side].Object;
    if (object && this->Picker->GetActor() == object->GetActor())
    {
      return this->AddPoint(static_cast<Side>(side), this->Picker->GetPointId());
    }
  }
  return false;
}

// Appends a point to one side, where it pairs with whatever the other side has at the same
// position. An id outside the object's points is refused; one that is already in the list is
// accepted again.
bool CPointPairPanel::AddPoint(Side side, vtkIdType id)
{
  Picks& picks = this->Sides[side];
  if (this->IndexOf(picks.Object) < 0 || id < 0 ||
    id >= picks.Object->GetPolyData()->GetNumberOfPoints())
  {
    return false;
  }
  picks.Ids.push_back(id);
  this->ShowPicks();
  // ShowPicks has to come first, since the new row must exist before it can be made current.
  this->Table->setCurrentCell(static_cast<int>(picks.Ids.size()) - 1, side);
  this->Frame.Redraw();
  return true;
}

// Turns the ids of one side into world coordinates, in the same order. An object that is no longer
// in the scene gives an empty list, and ids beyond its geometry are skipped, so the result can be
// shorter than Ids.
std::vector<std::array<double, 3>> CPointPairPanel::WorldPoints(Side side) const
{
  std::vector<std::array<double, 3>> points;
  const Picks& picks = this->Sides[side];
  if (this->IndexOf(picks.Object) < 0)
  {
    return points;
  }
  vtkPolyData* geometry = picks.Object->GetPolyData();
  vtkMatrix4x4* placement = picks.Object->GetActor()->GetMatrix();
  for (vtkIdType id : picks.Ids)
  {
    if (id >= geometry->GetNumberOfPoints())
    {
      continue;
    }
    // The fourth component 1 makes the matrix's translation count: point (1, 2, 3) of an object
    // moved by (10, 0, 0) gives (11, 2, 3). GetPoint fills only the first three.
    double p[4] = { 0, 0, 0, 1 };
    geometry->GetPoint(id, p);
    double world[4];
    placement->MultiplyPoint(p, world);
    points.push_back({ world[0], world[1], world[2] });
  }
  return points;
}

// The longer side decides: 3 source points and 2 target points give 3 rows, the last with "-"
// under the target.
int CPointPairPanel::GetNumberOfRows() const
{
  return static_cast<int>(
    std::max(this->Sides[SourceSide].Ids.size(), this->Sides[TargetSide].Ids.size()));
}

const std::vector<vtkIdType>& CPointPairPanel::GetPoints(Side side) const
{
  return this->Sides[side].Ids;
}

// Writes the whole table again from the picks and hands the same coordinates to the marks. It does
// not draw the 3D view; callers that need that call Redraw themselves.
void CPointPairPanel::ShowPicks()
{
  const int rows = this->GetNumberOfRows();
  const int row = this->Table->currentRow();
  const int column = this->Table->currentColumn();
  this->Table->setRowCount(rows);
  for (int side = 0; side < 2; ++side)
  {
    const std::vector<std::array<double, 3>> world = this->WorldPoints(static_cast<Side>(side));
    const std::vector<vtkIdType>& ids = this->Sides[side].Ids;
    for (int r = 0; r < rows; ++r)
    {
      QString text = QStringLiteral("-");
      // Both lengths are checked because WorldPoints may return fewer points than there are ids,
      // or none.
      if (r < static_cast<int>(ids.size()) && r < static_cast<int>(world.size()))
      {
        const auto& p = world[static_cast<std::size_t>(r)];
        text = QStringLiteral("%1 (%2, %3, %4)")
                 .arg(ids[static_cast<std::size_t>(r)])
                 .arg(QString::fromStdString(FormatNumber(p[0])),
                   QString::fromStdString(FormatNumber(p[1])),
                   QString::fromStdString(FormatNumber(p[2])));
      }
      // The table owns its items and deletes the one it replaces.
      this->Table->setItem(r, side, new QTableWidgetItem(text));
    }
    this->Marks[side]->SetPoints(world);
  }
  // The current cell is put back unless its row has gone, so that editing can go on from the same
  // place.
  if (row >= 0 && row < rows)
  {
    this->Table->setCurrentCell(row, column);
  }
}

// Takes the row out of both sides, and the points below it move up together, so the other pairs
// stay matched. A side too short to have the row is left alone: with ids 5, 7, 9 and 1, 2,
// removing row 2 takes only the 9.
void CPointPairPanel::RemovePair(int row)
{
  for (Picks& picks : this->Sides)
  {
    if (row >= 0 && row < static_cast<int>(picks.Ids.size()))
    {
      picks.Ids.erase(picks.Ids.begin() + row);
    }
  }
  this->ShowPicks();
  this->Frame.Redraw();
}

// Swaps a point with another on its own side, which changes the pairs of both rows while the other
// side stays put. With ids 5, 7, 9, row 2 and delta -1 give 5, 9, 7. A move past either end of the
// side's own list is refused.
bool CPointPairPanel::MovePoint(Side side, int row, int delta)
{
  std::vector<vtkIdType>& ids = this->Sides[side].Ids;
  const int to = row + delta;
  if (row < 0 || row >= static_cast<int>(ids.size()) || to < 0 ||
    to >= static_cast<int>(ids.size()))
  {
    return false;
  }
  std::swap(ids[static_cast<std::size_t>(row)], ids[static_cast<std::size_t>(to)]);
  this->ShowPicks();
  // The selection goes with the point, so pressing the button again moves the same point further.
  this->Table->setCurrentCell(to, side);
  this->Frame.Redraw();
  return true;
}

void CPointPairPanel::MoveSelected(int delta)
{
  const int column = this->Table->currentColumn();
  // Table columns have the same numbers as the sides. Without a current cell the column is -1 and
  // nothing moves.
  if (column == SourceSide || column == TargetSide)
  {
    this->MovePoint(static_cast<Side>(column), this->Table->currentRow(), delta);
  }
}

// Empties both lists but keeps the chosen objects.
void CPointPairPanel::Clear()
{
  for (Picks& picks : this->Sides)
  {
    picks.Ids.clear();
  }
  this->ShowPicks();
  this->Frame.Redraw();
}

void CPointPairPanel::ShowReport(const std::string& text)
{
  this->Report->setPlainText(QString::fromStdString(text));
}

std::string CPointPairPanel::GetReportText() const
{
  return this->Report->toPlainText().toStdString();
}

CPointPairMarks& CPointPairPanel::GetMarks(Side side) const
{
  return *this->Marks[side];
}

// Checks that an alignment can start, runs it directly in this call rather than through the
// runner, and reports the outcome, which is also kept in LastOutcome. The first failing check
// gives the reason shown.
OperationOutcome CPointPairPanel::Align()
{
  const std::size_t sources = this->Sides[SourceSide].Ids.size();
  const std::size_t targets = this->Sides[TargetSide].Ids.size();
  const int source = this->GetSourceIndex();
  const int target = this->GetTargetIndex();
  if (this->Frame.GetRunner().IsBusy())
  {
    this->LastOutcome = OperationOutcome::Failure(
      "Wait until " + this->Frame.GetRunner().GetRunningLabel() + " has finished");
  }
  else if (source < 0 || target < 0)
  {
    this->LastOutcome = OperationOutcome::Failure("Choose the source and the target");
  }
  else if (sources != targets)
  {
    this->LastOutcome = OperationOutcome::Failure("Every source point needs its target point (" +
      std::to_string(sources) + " source points, " + std::to_string(targets) + " target points)");
  }
  else
  {
    const std::vector<std::array<double, 3>> from = this->WorldPoints(SourceSide);
    const std::vector<std::array<double, 3>> to = this->WorldPoints(TargetSide);
    std::vector<PointPair> pairs(from.size());
    // Pairs are formed by position, in world coordinates, so each object's current placement is
    // already included.
    for (std::size_t i = 0; i < pairs.size() && i < to.size(); ++i)
    {
      pairs[i].Source = from[i];
      pairs[i].Target = to[i];
    }
    PointPairParameters parameters;
    parameters.Replace = this->ReplaceBox->isChecked();
    parameters.RefineWithICP = this->RefineBox->isChecked();
    this->LastOutcome = this->Frame.GetScene()->AlignByPointPairs(
      static_cast<unsigned int>(source), static_cast<unsigned int>(target), pairs, parameters);
  }

  // The reference stays good through the refreshing below, as LastOutcome is only written above;
  // the caller gets a copy.
  const OperationOutcome& outcome = this->LastOutcome;
  if (!outcome.Succeeded)
  {
    // After a failure only the report changes; picks, choosers and view stay as they were.
    this->ShowReport(outcome.Reason);
    return outcome;
  }
  // The text is put together in a fixed order: the report, one line per message, then the matrix
  // if the outcome has one.
  std::string text = outcome.Report;
  for (const std::string& message : outcome.Messages)
  {
    text += message + "\n";
  }
  const auto matrix = outcome.Texts.find("matrix");
  if (matrix != outcome.Texts.end())
  {
    text += "Matrix:\n" + matrix->second;
  }
  this->ShowReport(text);
  this->Frame.PanelRefresh();
  // Called directly because FollowScene would miss a source that was only moved or given new
  // geometry. It drops ids that no longer fit and shows the new coordinates.
  this->Refresh();
  this->Frame.Redraw();
  this->Frame.UpdateCommandStates();
  return outcome;
}
} // namespace orvane
