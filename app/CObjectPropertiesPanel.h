#pragma once

#include <QWidget>

#include <functional>

class QColor;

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
///
/// Numbers are shown as the standard streams print them (FormatNumber).
/// Sliders map to the actor property as follows (p is the position):
///   opacity, ambient, diffuse, specular: 0 to 100, value p / 100;
///   specular power: 0 to 100, value p;
///   point size, line width: 1 to 100, value p.
/// A slider applies its value when released (or at once for keyboard and
/// wheel steps); the text beside it can be edited too and applies on
/// Return or focus loss. A text that is not a number or out of range is
/// refused: the field goes back to the object's value and a short note says
/// why. The same holds for the scalar range fields and the transform fields.
///
/// Controls carry object names (see the source) so that tests can find them.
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

  /// Asks for a colour, starting at `initial`; true and `chosen` set on OK.
  using ColorChooser = std::function<bool(QWidget* parent, const QColor& initial, QColor& chosen)>;
  /// Replaces the colour chooser (Qt's colour dialog by default).
  void SetColorChooser(ColorChooser chooser);

  /// Asks for one scalar colour range for all objects; true and `range`
  /// set (low, high) on OK.
  using RangeChooser = std::function<bool(QWidget* parent, const C3DScene& scene, double range[2])>;
  /// Replaces the range chooser (CSyncronizeScalarRangeDialog by default).
  void SetRangeChooser(RangeChooser chooser);

  /// The note shown after a refused entry; empty when none.
  QString GetNote() const;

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
