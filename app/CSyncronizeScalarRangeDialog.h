#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace orvane
{
class C3DScene;

/// The modal dialog "SyncronizeScalarRange" that asks for one scalar colour
/// range to give to every object: the fields "low value:" and "high value:"
/// (0 at start) and two buttons that fill both fields from the scene.
///
/// OK is refused while a field does not hold a finite number or low is above
/// high; a line in the dialog says why.
class CSyncronizeScalarRangeDialog : public QDialog
{
  Q_OBJECT

public:
  explicit CSyncronizeScalarRangeDialog(const C3DScene& scene, QWidget* parent = nullptr);

  /// The smallest low end and the largest high end of the colour ranges
  /// (GetDisplayScalarRange) of the objects that have point scalars. False,
  /// with (0, 0) in `out`, when no object has any.
  static bool GlobalColorRange(const C3DScene& scene, double out[2]);
  /// The same over the ranges of the objects' point scalars
  /// (GetDataScalarRange).
  static bool GlobalScalarRange(const C3DScene& scene, double out[2]);

  /// The fields' values; false when one of them does not hold a finite
  /// number or low is above high.
  bool GetRange(double out[2]) const;

public slots:
  /// "Global Min/Max over Color  Ranges": GlobalColorRange into the fields.
  void UseGlobalColorRange();
  /// "Global  Min/Max over Scalar Ranges": GlobalScalarRange into the fields.
  void UseGlobalScalarRange();
  void accept() override;

private:
  /// Reads the fields into `out`; an empty text on success, else the reason.
  QString ReadRange(double out[2]) const;
  void ShowRange(const double range[2]);

  const C3DScene& Scene;
  QLineEdit* Low = nullptr;
  QLineEdit* High = nullptr;
  QLabel* Problem = nullptr;
};

/// Reads a number typed by the user: C notation, surrounding blanks allowed,
/// finite. False when the text is anything else.
bool ReadNumberText(const QString& text, double& value);
} // namespace orvane
