#pragma once

#include <OperationOutcome.h>

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <QPoint>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class vtkCallbackCommand;
class vtkPointPicker;
class vtkRenderer;

namespace orvane
{
class CMainFrame;
class CPointPairMarks;
class CSurfaceObject;
struct PointPair;

/// Alignment by point pairs: the user chooses a source and a target
/// object, picks corresponding points on both in the 3D view (a click
/// without dragging while "Pick points" is on), and aligns the source onto
/// the target (C3DScene::AlignByPointPairs), optionally refined by ICP.
///
/// The k-th point picked on the source pairs with the k-th point picked on
/// the target. Each side's points are marked in the view with their
/// numbers (source orange, target blue) and listed as the rows of a table,
/// where a pair can be removed, one side's point moved to the pair above or
/// below (to mend a correspondence), or all cleared. Picks are points of the
/// objects (by id), so the marks follow an object that moves; picks of an
/// object that leaves the scene go with it. Reasons and the alignment's
/// report are shown in the panel.
class CPointPairPanel : public QWidget
{
  Q_OBJECT

public:
  enum Side
  {
    SourceSide = 0,
    TargetSide = 1
  };

  explicit CPointPairPanel(CMainFrame& frame, QWidget* parent = nullptr);
  ~CPointPairPanel() override;

  /// Re-reads the object choosers from the scene and drops picks of
  /// objects or points that are gone.
  void Refresh();
  /// Refresh when the scene's objects (or their names) differ from those
  /// the choosers show; runs whenever the program has nothing else to do.
  void FollowScene();
  /// Chooses the source and the target by position; a side whose object
  /// changes loses its picks.
  void SetObjects(int source, int target);
  int GetSourceIndex() const;
  int GetTargetIndex() const;

  void SetPicking(bool picking);
  bool IsPicking() const;
  /// Picks the point under (x, y) in view coordinates (x to the right, y
  /// down). A point of the source or the target is added to its side;
  /// false (and a note in the panel) for anything else.
  bool PickAt(int x, int y);
  /// Adds point `id` of the side's object; false for a bad id.
  bool AddPoint(Side side, vtkIdType id);

  /// Rows of the table: the larger of the two sides' counts.
  int GetNumberOfRows() const;
  /// The ids picked on one side, in order.
  const std::vector<vtkIdType>& GetPoints(Side side) const;
  /// Removes row `row` from both sides.
  void RemovePair(int row);
  /// Moves one side's point of row `row` by `delta` rows (swapping with
  /// the point there); false when that is outside the list.
  bool MovePoint(Side side, int row, int delta);
  void Clear();

  /// Aligns the chosen source onto the chosen target with the complete
  /// pairs, the panel's options, and shows the report or the reason.
  OperationOutcome Align();
  const OperationOutcome& GetLastOutcome() const { return this->LastOutcome; }
  /// The text shown under the table: the last report or reason.
  std::string GetReportText() const;

  CPointPairMarks& GetMarks(Side side) const;
  QTableWidget* GetTable() const { return this->Table; }
  QCheckBox* GetReplaceBox() const { return this->ReplaceBox; }
  QCheckBox* GetRefineBox() const { return this->RefineBox; }
  QPushButton* GetAlignButton() const { return this->AlignButton; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Picks
  {
    CSurfaceObject* Object = nullptr;
    std::vector<vtkIdType> Ids;
  };

  /// The world positions of one side's picks, through its object's current
  /// placement.
  std::vector<std::array<double, 3>> WorldPoints(Side side) const;
  /// The object's position in the scene, -1 when it is no longer there.
  int IndexOf(const CSurfaceObject* object) const;
  /// The table and the marks from the picks.
  void ShowPicks();
  /// Reads the choosers into the sides (a changed side loses its picks).
  void TakeChoosers();
  void ShowReport(const std::string& text);
  void MoveSelected(int delta);

  CMainFrame& Frame;
  vtkSmartPointer<vtkRenderer> Renderer;
  vtkSmartPointer<vtkPointPicker> Picker;
  vtkSmartPointer<vtkCallbackCommand> RenderObserver;
  Picks Sides[2];
  std::unique_ptr<CPointPairMarks> Marks[2];
  OperationOutcome LastOutcome;
  QComboBox* Choosers[2] = { nullptr, nullptr };
  QPushButton* PickButton = nullptr;
  QTableWidget* Table = nullptr;
  QCheckBox* ReplaceBox = nullptr;
  QCheckBox* RefineBox = nullptr;
  QPushButton* AlignButton = nullptr;
  QPlainTextEdit* Report = nullptr;
  QPoint PressedAt;
  bool Pressed = false;
  bool Updating = false;
  /// The objects and names the choosers show.
  std::vector<std::pair<const CSurfaceObject*, std::string>> Shown;
};
} // namespace orvane
