#pragma once
// What the operations' dialogs add to the form their declaration makes
// (notes, an Estimate button, fields filled from the chosen object), the
// forms of the two dialogs that start no operation (saving a file,
// starting the animation) and the statistics window.

#include <Operation.h>

#include <QDialog>

class QComboBox;
class QPlainTextEdit;

namespace orvane
{
class C3DScene;
class COperationForm;

/// Adds the notes, buttons and behaviour of operation `form`'s dialog.
void PrepareOperationForm(COperationForm& form);

/// The "Save File" form: one object, "Apply Actor Transform", "Ascii" or
/// "Binary", "Write Scalars", "Write Normals". Never run as an operation.
const Operation& SaveFileForm();

/// The "Animate mode" form: source and displacement objects, amplitude,
/// behaviour, steps per cycle, movie file, hiding the other objects.
const Operation& AnimateModeForm();

/// The large screenshot's form: magnification (1 to 16) and a transparent
/// background.
const Operation& LargeScreenshotForm();

/// "Surface Values": an object chooser and the statistics report of the
/// chosen object, read-only; Copy puts it on the clipboard and Save writes
/// it to a text file.
class CSurfaceValuesDialog : public QDialog
{
  Q_OBJECT

public:
  /// `report`, when given, is the report of the operation that made the
  /// object, shown above the statistics.
  CSurfaceValuesDialog(const C3DScene& scene, int object, QWidget* parent = nullptr,
    const std::string& report = std::string());

  QComboBox* GetChooser() const { return this->Chooser; }
  /// The operation's report (when given) and the statistics shown.
  QString GetReport() const;
  /// The operation's report alone; empty without one.
  QString GetOperationReport() const;
  /// Writes the report to `path` (atomically); false with `why` on failure.
  bool SaveReport(const std::string& path, std::string* why) const;

private:
  void Show(int object);

  const C3DScene& Scene;
  QComboBox* Chooser = nullptr;
  QPlainTextEdit* Text = nullptr;
  QPlainTextEdit* OperationReport = nullptr;
};
} // namespace orvane
