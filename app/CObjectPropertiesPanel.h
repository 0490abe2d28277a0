#pragma once

#include <QWidget>

namespace orvane
{
class C3DScene;

/// The object panel docked beside the 3D view: the list of the scene's
/// objects (number and name, visibility tick, colour swatch) and, below it,
/// the rendering state of the selected object, edited in place. Every edit
/// is applied at once and followed by RedrawRequested.
///
/// The selected object is also the object that the operations' dialogs
/// offer first.
class CObjectPropertiesPanel : public QWidget
{
  Q_OBJECT

public:
  CObjectPropertiesPanel(C3DScene* scene, QWidget* parent = nullptr);
  ~CObjectPropertiesPanel() override;

  /// Re-reads the object list from the scene. The selection stays on the
  /// same position when it still exists, otherwise it goes to the last
  /// object (none when the scene is empty); the controls show its state.
  void Refresh();

  /// The selected object, -1 for none.
  int GetSelectedObject() const;
  /// Selects object `index` (ignored when out of range) and shows it.
  void SelectObject(int index);

signals:
  /// The view should be drawn again.
  void RedrawRequested();
  /// The user asked to delete object `index`. The main window removes it
  /// (taking off the cut plane or marker sphere first where needed) and
  /// then calls Refresh.
  void DeleteRequested(int index);
  /// The user selected another object.
  void SelectionChanged(int index);

private:
  class Internals;
  Internals* Internal;
};
} // namespace orvane
