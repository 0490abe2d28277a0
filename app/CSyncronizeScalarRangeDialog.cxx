#include "CSyncronizeScalarRangeDialog.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "NumberFormat.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvane
{
namespace
{
// The union of one range per object, over the objects with point scalars.
// Objects without scalars are left out: their mapper still holds a range
// (VTK's default 0 to 1, or an old one), and counting it, or a made-up
// 0 to 0, would stretch the common range beyond any data shown.
template<typename RangeOf>
bool UnionOverScalarObjects(const C3DScene& scene, double out[2], RangeOf rangeOf)
{
  out[0] = 0.0;
  out[1] = 0.0;
  bool any = false;
  for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
  {
    const auto index = static_cast<unsigned int>(i);
    const CSurfaceObject* object = scene.GetSurface(index);
    if (!object || !object->HasScalars())
    {
      continue;
    }
    double range[2] = { 0.0, 0.0 };
    rangeOf(index, range);
    out[0] = any ? std::min(out[0], range[0]) : range[0];
    out[1] = any ? std::max(out[1], range[1]) : range[1];
    any = true;
  }
  return any;
}
} // namespace

bool ReadNumberText(const QString& text, double& value)
{
  bool ok = false;
  const double number = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(number))
  {
    return false;
  }
  value = number;
  return true;
}

CSyncronizeScalarRangeDialog::CSyncronizeScalarRangeDialog(const C3DScene& scene, QWidget* parent)
  : QDialog(parent)
  , Scene(scene)
{
  this->setWindowTitle(QStringLiteral("SyncronizeScalarRange"));

  this->Low = new QLineEdit(QStringLiteral("0"));
  this->Low->setObjectName(QStringLiteral("low"));
  this->High = new QLineEdit(QStringLiteral("0"));
  this->High->setObjectName(QStringLiteral("high"));
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("low value:"), this->Low);
  fields->addRow(QStringLiteral("high value:"), this->High);

  auto* colorRanges = new QPushButton(QStringLiteral("Global Min/Max over Color  Ranges"));
  colorRanges->setAutoDefault(false);
  connect(
    colorRanges, &QPushButton::clicked, this, &CSyncronizeScalarRangeDialog::UseGlobalColorRange);
  auto* scalarRanges = new QPushButton(QStringLiteral("Global  Min/Max over Scalar Ranges"));
  scalarRanges->setAutoDefault(false);
  connect(
    scalarRanges, &QPushButton::clicked, this, &CSyncronizeScalarRangeDialog::UseGlobalScalarRange);

  this->Problem = new QLabel;
  this->Problem->setObjectName(QStringLiteral("problem"));
  this->Problem->setWordWrap(true);
  this->Problem->hide();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSyncronizeScalarRangeDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSyncronizeScalarRangeDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(colorRanges);
  layout->addWidget(scalarRanges);
  layout->addWidget(this->Problem);
  layout->addWidget(buttons);
}

bool CSyncronizeScalarRangeDialog::GlobalColorRange(const C3DScene& scene, double out[2])
{
  return UnionOverScalarObjects(scene, out,
    [&scene](unsigned int index, double range[2]) { scene.GetDisplayScalarRange(index, range); });
}

bool CSyncronizeScalarRangeDialog::GlobalScalarRange(const C3DScene& scene, double out[2])
{
  return UnionOverScalarObjects(scene, out,
    [&scene](unsigned int index, double range[2]) { scene.GetDataScalarRange(index, range); });
}

bool CSyncronizeScalarRangeDialog::GetRange(double out[2]) const
{
  return this->ReadRange(out).isEmpty();
}

QString CSyncronizeScalarRangeDialog::ReadRange(double out[2]) const
{
  double low = 0.0;
  double high = 0.0;
  if (!ReadNumberText(this->Low->text(), low))
  {
    return QStringLiteral("The low value is not a number.");
  }
  if (!ReadNumberText(this->High->text(), high))
  {
    return QStringLiteral("The high value is not a number.");
  }
  if (low > high)
  {
    return QStringLiteral("The low value is above the high value.");
  }
  out[0] = low;
  out[1] = high;
  return QString();
}

void CSyncronizeScalarRangeDialog::UseGlobalColorRange()
{
  double range[2];
  GlobalColorRange(this->Scene, range);
  this->ShowRange(range);
}

void CSyncronizeScalarRangeDialog::UseGlobalScalarRange()
{
  double range[2];
  GlobalScalarRange(this->Scene, range);
  this->ShowRange(range);
}

void CSyncronizeScalarRangeDialog::accept()
{
  double range[2];
  const QString problem = this->ReadRange(range);
  if (!problem.isEmpty())
  {
    this->Problem->setText(problem);
    this->Problem->show();
    return;
  }
  QDialog::accept();
}

void CSyncronizeScalarRangeDialog::ShowRange(const double range[2])
{
  this->Low->setText(QString::fromStdString(FormatNumber(range[0])));
  this->High->setText(QString::fromStdString(FormatNumber(range[1])));
  this->Problem->hide();
}
} // namespace orvane
