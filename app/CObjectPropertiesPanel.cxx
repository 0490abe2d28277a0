#include "CObjectPropertiesPanel.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "CSyncronizeScalarRangeDialog.h"
#include "NumberFormat.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>

#include <vtkActor.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane
{
namespace
{
// Slider positions and colour components are the property's value scaled
// and truncated. Values written from a position (29 / 100 is a hair below
// 0.29) must come back to the same position, so the truncation forgives
// the last bits of rounding.
constexpr double TruncationSlack = 1e-9;

// Maps a value to a whole step within the limits. With scale 100, 0.29 gives 28.999999999999996,
// which the slack lifts to 29, while 0.295 gives 29.5 and is cut to 29.
int TruncateScaled(double value, double scale, int minimum, int maximum)
{
  const double scaled = std::trunc(value * scale + TruncationSlack);
  // The clamp works on doubles, before the cast, because converting a double that does not fit
  // into an int is undefined.
  return static_cast<int>(
    std::clamp(scaled, static_cast<double>(minimum), static_cast<double>(maximum)));
}

// One slider of the property with the text beside it. The value of a
// position p is p / Steps; a typed text must lie in [TextMinimum,
// TextMaximum] (the property's own limits where VTK has them).
struct SliderScale
{
  // Label is the text the user sees, in the grid and in refusal notes; Name is the stem of the
  // widgets' object names, as in "opacitySlider" and "opacityText".
  const char* Label;
  const char* Name;
  // The slider's limits are in positions, not in property values, and may be narrower than the
  // text's: specular power slides from 0 to 100 but can be typed up to 128.
  int Minimum;
  int Maximum;
  double Steps;
  double TextMinimum;
  double TextMaximum;
  // Plain function pointers are enough because the table's lambdas capture nothing.
  double (*Get)(vtkProperty*);
  void (*Set)(vtkProperty*, double);
};

// Sizes both the table and the panel's array of slider rows, so that index k means the same
// property in both. A new table entry needs this number raised.
constexpr std::size_t SliderCount = 7;
// clang-format off
const std::array<SliderScale, SliderCount> SliderScales = { {
  { "Opacity", "opacity", 0, 100, 100.0, 0.0, 1.0,
    [](vtkProperty* p) { return p->GetOpacity(); },
    [](vtkProperty* p, double v) { p->SetOpacity(v); } },
  { "Ambient", "ambient", 0, 100, 100.0, 0.0, 1.0,
    [](vtkProperty* p) { return p->GetAmbient(); },
    [](vtkProperty* p, double v) { p->SetAmbient(v); } },
  { "Diffuse", "diffuse", 0, 100, 100.0, 0.0, 1.0,
    [](vtkProperty* p) { return p->GetDiffuse(); },
    [](vtkProperty* p, double v) { p->SetDiffuse(v); } },
  { "Specular", "specular", 0, 100, 100.0, 0.0, 1.0,
    [](vtkProperty* p) { return p->GetSpecular(); },
    [](vtkProperty* p, double v) { p->SetSpecular(v); } },
  { "Specular power", "specularPower", 0, 100, 1.0, 0.0, 128.0,
    [](vtkProperty* p) { return p->GetSpecularPower(); },
    [](vtkProperty* p, double v) { p->SetSpecularPower(v); } },
  { "Point size", "pointSize", 1, 100, 1.0, 1.0, 100.0,
    [](vtkProperty* p) { return static_cast<double>(p->GetPointSize()); },
    [](vtkProperty* p, double v) { p->SetPointSize(static_cast<float>(v)); } },
  { "Line width", "lineWidth", 1, 100, 1.0, 1.0, 100.0,
    [](vtkProperty* p) { return static_cast<double>(p->GetLineWidth()); },
    [](vtkProperty* p, double v) { p->SetLineWidth(static_cast<float>(v)); } },
} };
// clang-format on

// The representation choices; the first three are VTK's representation
// constants, the last one is the actor's visibility.
enum Representation
{
  RepresentationPoints = VTK_POINTS,
  RepresentationWireframe = VTK_WIREFRAME,
  RepresentationSurface = VTK_SURFACE,
  // Takes the number after VTK_SURFACE, so it cannot collide with the three VTK constants when all
  // four serve as button ids. It must never be handed to SetRepresentation.
  RepresentationHidden
};

// Colour components run from 0 to this in Qt, from 0 to 1 in VTK.
constexpr int ColorComponentMaximum = 255;

// Sizes of the controls, in pixels.
// The colour swatch of a list row is square.
constexpr int ListIconSide = 14;
// The swatch beside the Color button.
constexpr int SwatchWidth = 40;
constexpr int SwatchHeight = 20;
// The value text beside a slider, the scalar range fields, and the
// position, orientation and scale fields.
constexpr int SliderTextWidth = 56;
constexpr int RangeFieldWidth = 120;
constexpr int TransformFieldWidth = 80;
// The file name box is this many lines high, plus its frame and margins.
constexpr int FileNameLines = 3;
constexpr int FileNameMargin = 10;

// The representation buttons are laid out in this many columns.
constexpr int RepresentationColumns = 2;
// Flat, Gouraud, Phong: side by side, setting the width of the shading box.
constexpr int InterpolationCount = 3;

// Indexes the rows of transform fields. The label, name and placement arrays list their entries in
// this same order, and TransformRows, being last, is the row count.
enum TransformRow
{
  TransformPosition,
  TransformOrientation,
  TransformScale,
  TransformRows
};

QString Number(double value)
{
  // The actor derives its orientation from its matrix, which gives -0 for
  // angles that are 0; the sign means nothing to the user.
  return QString::fromStdString(FormatNumber(value == 0.0 ? 0.0 : value));
}

QColor ColorOf(vtkProperty* property)
{
  double rgb[3];
  property->GetColor(rgb);
  const double scale = ColorComponentMaximum;
  return QColor(TruncateScaled(rgb[0], scale, 0, ColorComponentMaximum),
    TruncateScaled(rgb[1], scale, 0, ColorComponentMaximum),
    TruncateScaled(rgb[2], scale, 0, ColorComponentMaximum));
}

QPixmap Swatch(const QColor& color, const QSize& size)
{
  QPixmap pixmap(size);
  pixmap.fill(color);
  QPainter painter(&pixmap);
  painter.setPen(Qt::darkGray);
  // A rectangle drawn with a one pixel pen reaches one pixel past its given width and height,
  // hence the minus one: on a 40 by 20 swatch the frame covers columns 0 to 39 and rows 0 to 19.
  painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
  return pixmap;
}

// Marks the controls as being filled from the object for as long as it
// lives; nests.
class FillingScope
{
public:
  // Keeps the flag's earlier value before raising it. That is what makes nesting work:
  // UpdateListRow inside Refresh puts back true, not false, so the rest of the list is still
  // filled in silence.
  explicit FillingScope(bool& flag)
    : Flag(flag)
    , Saved(flag)
  {
    flag = true;
  }
  // Runs on every way out of the scope, early returns included, so the flag cannot stay raised and
  // deafen the controls.
  ~FillingScope() { this->Flag = this->Saved; }
  FillingScope(const FillingScope&) = delete;
  FillingScope& operator=(const FillingScope&) = delete;

private:
  bool& Flag;
  bool Saved;
};

// The field is made without a parent; the layout it is added to gives it one, and with that an
// owner.
QLineEdit* NumberField(const QString& name, int width)
{
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setMaximumWidth(width);
  return field;
}
} // namespace

class CObjectPropertiesPanel::Internals
{
public:
  struct SliderRow
  {
    QSlider* Slider = nullptr;
    QLineEdit* Text = nullptr;
  };

  // Only stores the pointers. The controls stay null until Build has run, and the other methods
  // use them without testing, so Build comes first.
  explicit Internals(CObjectPropertiesPanel* self, C3DScene* scene)
    : Self(self)
    , Scene(scene)
  {
  }

  void Build();
  /// The controls under the list, top to bottom.
  QWidget* BuildProperties();
  /// The note after a refused entry (hidden until there is one).
  QWidget* BuildNote();
  /// The object's file name, read-only.
  QWidget* BuildFileName();
  /// The representation buttons and the colour button with its swatch.
  QWidget* BuildLook();
  /// The material sliders, each with its value text.
  QWidget* BuildMaterial();
  /// Makes slider row `k` apply its value (see the class comment).
  void ConnectSlider(std::size_t k);
  /// Scalar visibility, range, synchronising and removal.
  QWidget* BuildScalars();
  /// Culling, interpolation and normals.
  QWidget* BuildShading();
  /// The flat, Gouraud and Phong buttons on `row` of `grid`.
  void AddInterpolationButtons(QGridLayout& grid, int row);
  /// The actor's placement: position, orientation and scale fields.
  QWidget* BuildTransform();
  /// The button that asks for the object's deletion.
  QWidget* BuildDelete();

  /// The selected object when it exists in the scene, else -1.
  int Current() const;
  // Both lookups give null when no row is selected or the row lies outside the scene; callers test
  // for that before they edit.
  vtkActor* CurrentActor() const;
  vtkProperty* CurrentProperty() const;

  /// Shows the selected object's state in the controls.
  void Update();
  void ShowNothing();
  void UpdateListRow(int row);
  void SetNote(const QString& note);

  /// An edit went through: the controls show the new state, the view is
  /// drawn again.
  void Applied();
  /// An edit was refused: the controls go back to the object's state and
  /// the note says why.
  void Refused(const QString& note);

  void ApplyRepresentation(int choice);
  void ApplyVisibility(QListWidgetItem* item);
  void ApplySlider(std::size_t row);
  void ApplySliderText(std::size_t row);
  void ApplyRangeEnd(int end);
  void ApplyTransform(int row, int axis);
  void ChooseColor();
  void SynchronizeRanges();
  void ResetTransform();

  CObjectPropertiesPanel* Self;
  C3DScene* Scene;
  // Fills in the colour and returns true when the user chose one. An empty chooser counts as a
  // cancelled dialog, and the same holds for the range chooser.
  ColorChooser ChooseColorHook;
  RangeChooser ChooseRangeHook;
  // Set while the controls are filled from the object, so that the signals
  // that follow programmatic changes apply nothing.
  bool Filling = false;

  QListWidget* List = nullptr;
  QWidget* Properties = nullptr;
  QPlainTextEdit* FileName = nullptr;
  QButtonGroup* Representation = nullptr;
  QLabel* ColorSwatch = nullptr;
  std::array<SliderRow, SliderCount> Sliders;
  QCheckBox* ViewScalars = nullptr;
  QLineEdit* Range[2] = { nullptr, nullptr };
  QPushButton* RemoveScalars = nullptr;
  QCheckBox* BackfaceCulling = nullptr;
  QCheckBox* FrontfaceCulling = nullptr;
  QButtonGroup* Interpolation = nullptr;
  QPushButton* RemoveNormals = nullptr;
  // First index is a TransformRow, second the axis: 0 for X, 1 for Y, 2 for Z.
  QLineEdit* Transform[TransformRows][3] = {};
  QLabel* Note = nullptr;
};

void CObjectPropertiesPanel::Internals::Build()
{
  this->List = new QListWidget;
  this->List->setObjectName(QStringLiteral("objects"));
  this->List->setIconSize(QSize(ListIconSide, ListIconSide));
  QObject::connect(this->List, &QListWidget::currentRowChanged, this->Self, [this](int row) {
    if (this->Filling)
    {
      return;
    }
    this->SetNote(QString());
    this->Update();
    emit this->Self->SelectionChanged(row);
  });
  QObject::connect(this->List, &QListWidget::itemChanged, this->Self,
    [this](QListWidgetItem* item) { this->ApplyVisibility(item); });

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(this->BuildProperties());

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(this->List);
  splitter->addWidget(scroll);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 3);

  auto* layout = new QVBoxLayout(this->Self);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(splitter);
}

QWidget* CObjectPropertiesPanel::Internals::BuildProperties()
{
  this->Properties = new QWidget;
  this->Properties->setObjectName(QStringLiteral("properties"));
  auto* layout = new QVBoxLayout(this->Properties);
  layout->setContentsMargins(0, 0, 0, 0);

  layout->addWidget(this->BuildNote());
  layout->addWidget(this->BuildFileName());
  layout->addWidget(this->BuildLook());
  layout->addWidget(this->BuildMaterial());
  layout->addWidget(this->BuildScalars());
  layout->addWidget(this->BuildShading());
  layout->addWidget(this->BuildTransform());
  layout->addWidget(this->BuildDelete());
  layout->addStretch(1);
  return this->Properties;
}

QWidget* CObjectPropertiesPanel::Internals::BuildNote()
{
  this->Note = new QLabel;
  this->Note->setObjectName(QStringLiteral("note"));
  this->Note->setWordWrap(true);
  this->Note->hide();
  return this->Note;
}

QWidget* CObjectPropertiesPanel::Internals::BuildFileName()
{
  this->FileName = new QPlainTextEdit;
  this->FileName->setObjectName(QStringLiteral("fileName"));
  this->FileName->setReadOnly(true);
  this->FileName->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  this->FileName->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  this->FileName->setFixedHeight(
    FileNameLines * this->FileName->fontMetrics().lineSpacing() + FileNameMargin);
  return this->FileName;
}

QWidget* CObjectPropertiesPanel::Internals::BuildLook()
{
  auto* look = new QGroupBox(QStringLiteral("Representation"));
  auto* lookLayout = new QGridLayout(look);
  this->Representation = new QButtonGroup(this->Self);
  const struct
  {
    const char* Label;
    const char* Name;
    int Choice;
  } choices[] = {
    { "Points", "points", RepresentationPoints },
    { "Wireframe", "wireframe", RepresentationWireframe },
    { "Surface", "surface", RepresentationSurface },
    { "Hidden", "hidden", RepresentationHidden },
  };
  int place = 0;
  for (const auto& choice : choices)
  {
    auto* button = new QRadioButton(QString::fromLatin1(choice.Label));
    button->setObjectName(QString::fromLatin1(choice.Name));
    this->Representation->addButton(button, choice.Choice);
    lookLayout->addWidget(button, place / RepresentationColumns, place % RepresentationColumns);
    ++place;
  }
  QObject::connect(this->Representation, &QButtonGroup::idClicked, this->Self,
    [this](int choice) { this->ApplyRepresentation(choice); });
  auto* colorButton = new QPushButton(QStringLiteral("Color"));
  colorButton->setObjectName(QStringLiteral("color"));
  QObject::connect(colorButton, &QPushButton::clicked, this->Self, [this] { this->ChooseColor(); });
  this->ColorSwatch = new QLabel;
  this->ColorSwatch->setObjectName(QStringLiteral("swatch"));
  this->ColorSwatch->setFixedSize(SwatchWidth, SwatchHeight);
  // The colour row comes under the representation buttons.
  const int colorRow = (place + RepresentationColumns - 1) / RepresentationColumns;
  lookLayout->addWidget(colorButton, colorRow, 0);
  lookLayout->addWidget(this->ColorSwatch, colorRow, 1);
  return look;
}

QWidget* CObjectPropertiesPanel::Internals::BuildMaterial()
{
  auto* material = new QGroupBox(QStringLiteral("Material"));
  auto* materialLayout = new QGridLayout(material);
  materialLayout->setColumnStretch(1, 1);
  for (std::size_t k = 0; k < SliderScales.size(); ++k)
  {
    const SliderScale& scale = SliderScales[k];
    SliderRow& row = this->Sliders[k];
    row.Slider = new QSlider(Qt::Horizontal);
    row.Slider->setObjectName(QString::fromLatin1(scale.Name) + QStringLiteral("Slider"));
    row.Slider->setRange(scale.Minimum, scale.Maximum);
    row.Text =
      NumberField(QString::fromLatin1(scale.Name) + QStringLiteral("Text"), SliderTextWidth);
    const int line = static_cast<int>(k);
    materialLayout->addWidget(new QLabel(QString::fromLatin1(scale.Label)), line, 0);
    materialLayout->addWidget(row.Slider, line, 1);
    materialLayout->addWidget(row.Text, line, 2);
    this->ConnectSlider(k);
  }
  return material;
}

void CObjectPropertiesPanel::Internals::ConnectSlider(std::size_t k)
{
  const SliderRow& row = this->Sliders[k];
  // While the slider is dragged the text follows it; the property takes
  // the value when the slider is let go. Keyboard and wheel steps move
  // the slider without pressing it and apply at once.
  QObject::connect(row.Slider, &QSlider::valueChanged, this->Self, [this, k](int position) {
    if (this->Filling)
    {
      return;
    }
    if (this->Sliders[k].Slider->isSliderDown())
    {
      this->Sliders[k].Text->setText(Number(position / SliderScales[k].Steps));
      return;
    }
    this->ApplySlider(k);
  });
  QObject::connect(
    row.Slider, &QSlider::sliderReleased, this->Self, [this, k] { this->ApplySlider(k); });
  QObject::connect(
    row.Text, &QLineEdit::editingFinished, this->Self, [this, k] { this->ApplySliderText(k); });
}

QWidget* CObjectPropertiesPanel::Internals::BuildScalars()
{
  auto* scalars = new QGroupBox(QStringLiteral("Scalars"));
  auto* scalarsLayout = new QFormLayout(scalars);
  this->ViewScalars = new QCheckBox(QStringLiteral("View Scalars"));
  this->ViewScalars->setObjectName(QStringLiteral("viewScalars"));
  QObject::connect(this->ViewScalars, &QCheckBox::clicked, this->Self, [this](bool on) {
    vtkPolyDataMapper* mapper = this->Scene->GetMapper(static_cast<unsigned int>(this->Current()));
    if (mapper)
    {
      mapper->SetScalarVisibility(on);
      this->Applied();
    }
  });
  scalarsLayout->addRow(this->ViewScalars);
  const char* rangeNames[2] = { "rangeLow", "rangeHigh" };
  const char* rangeLabels[2] = { "Range low", "Range high" };
  for (int end = 0; end < 2; ++end)
  {
    this->Range[end] = NumberField(QString::fromLatin1(rangeNames[end]), RangeFieldWidth);
    QObject::connect(this->Range[end], &QLineEdit::editingFinished, this->Self,
      [this, end] { this->ApplyRangeEnd(end); });
    scalarsLayout->addRow(QString::fromLatin1(rangeLabels[end]), this->Range[end]);
  }
  auto* synchronize = new QPushButton(QStringLiteral("Syncronize Range For All"));
  synchronize->setObjectName(QStringLiteral("synchronizeRange"));
  QObject::connect(
    synchronize, &QPushButton::clicked, this->Self, [this] { this->SynchronizeRanges(); });
  scalarsLayout->addRow(synchronize);
  this->RemoveScalars = new QPushButton(QStringLiteral("Remove Scalars"));
  this->RemoveScalars->setObjectName(QStringLiteral("removeScalars"));
  QObject::connect(this->RemoveScalars, &QPushButton::clicked, this->Self, [this] {
    const int index = this->Current();
    if (index >= 0)
    {
      this->Scene->RemoveScalars(static_cast<unsigned int>(index));
      this->Applied();
    }
  });
  scalarsLayout->addRow(this->RemoveScalars);
  return scalars;
}

QWidget* CObjectPropertiesPanel::Internals::BuildShading()
{
  auto* shading = new QGroupBox(QStringLiteral("Shading"));
  auto* shadingLayout = new QGridLayout(shading);
  this->BackfaceCulling = new QCheckBox(QStringLiteral("Backface culling"));
  this->BackfaceCulling->setObjectName(QStringLiteral("backfaceCulling"));
  QObject::connect(this->BackfaceCulling, &QCheckBox::clicked, this->Self, [this](bool on) {
    if (vtkProperty* property = this->CurrentProperty())
    {
      property->SetBackfaceCulling(on);
      this->Applied();
    }
  });
  this->FrontfaceCulling = new QCheckBox(QStringLiteral("Frontface culling"));
  this->FrontfaceCulling->setObjectName(QStringLiteral("frontfaceCulling"));
  QObject::connect(this->FrontfaceCulling, &QCheckBox::clicked, this->Self, [this](bool on) {
    if (vtkProperty* property = this->CurrentProperty())
    {
      property->SetFrontfaceCulling(on);
      this->Applied();
    }
  });
  // Rows of the grid: the two culling boxes, the interpolation buttons
  // side by side, then Remove Normals, each line across all columns.
  shadingLayout->addWidget(this->BackfaceCulling, 0, 0, 1, InterpolationCount);
  shadingLayout->addWidget(this->FrontfaceCulling, 1, 0, 1, InterpolationCount);
  this->AddInterpolationButtons(*shadingLayout, 2);
  this->RemoveNormals = new QPushButton(QStringLiteral("Remove Normals"));
  this->RemoveNormals->setObjectName(QStringLiteral("removeNormals"));
  QObject::connect(this->RemoveNormals, &QPushButton::clicked, this->Self, [this] {
    const int index = this->Current();
    if (index >= 0)
    {
      this->Scene->RemoveNormals(static_cast<unsigned int>(index));
      this->Applied();
    }
  });
  shadingLayout->addWidget(this->RemoveNormals, 3, 0, 1, InterpolationCount);
  return shading;
}

void CObjectPropertiesPanel::Internals::AddInterpolationButtons(QGridLayout& grid, int row)
{
  this->Interpolation = new QButtonGroup(this->Self);
  const struct
  {
    const char* Label;
    const char* Name;
    int Value;
  } interpolations[InterpolationCount] = {
    { "Flat", "flat", VTK_FLAT },
    { "Gouraud", "gouraud", VTK_GOURAUD },
    { "Phong", "phong", VTK_PHONG },
  };
  int column = 0;
  for (const auto& interpolation : interpolations)
  {
    auto* button = new QRadioButton(QString::fromLatin1(interpolation.Label));
    button->setObjectName(QString::fromLatin1(interpolation.Name));
    this->Interpolation->addButton(button, interpolation.Value);
    grid.addWidget(button, row, column++);
  }
  QObject::connect(this->Interpolation, &QButtonGroup::idClicked, this->Self, [this](int value) {
    if (vtkProperty* property = this->CurrentProperty())
    {
      property->SetInterpolation(value);
      this->Applied();
    }
  });
}

QWidget* CObjectPropertiesPanel::Internals::BuildTransform()
{
  auto* transform = new QGroupBox(QStringLiteral("Transform"));
  auto* transformLayout = new QGridLayout(transform);
  const char* rowLabels[TransformRows] = { "Position", "Orientation", "Scale" };
  const char* rowNames[TransformRows] = { "position", "orientation", "scale" };
  for (int row = 0; row < TransformRows; ++row)
  {
    transformLayout->addWidget(new QLabel(QString::fromLatin1(rowLabels[row])), row, 0);
    for (int axis = 0; axis < 3; ++axis)
    {
      QLineEdit* field = NumberField(
        QString::fromLatin1(rowNames[row]) + QLatin1Char("XYZ"[axis]), TransformFieldWidth);
      this->Transform[row][axis] = field;
      transformLayout->addWidget(field, row, axis + 1);
      QObject::connect(field, &QLineEdit::editingFinished, this->Self,
        [this, row, axis] { this->ApplyTransform(row, axis); });
    }
  }
  auto* reset = new QPushButton(QStringLiteral("Reset Custom Transform"));
  reset->setObjectName(QStringLiteral("resetTransform"));
  QObject::connect(reset, &QPushButton::clicked, this->Self, [this] { this->ResetTransform(); });
  // Under the rows, across the label and the three fields.
  transformLayout->addWidget(reset, TransformRows, 0, 1, 4);
  return transform;
}

QWidget* CObjectPropertiesPanel::Internals::BuildDelete()
{
  auto* remove = new QPushButton(QStringLiteral("Delete"));
  remove->setObjectName(QStringLiteral("delete"));
  QObject::connect(remove, &QPushButton::clicked, this->Self, [this] {
    const int index = this->Current();
    if (index >= 0)
    {
      emit this->Self->DeleteRequested(index);
    }
  });
  return remove;
}

int CObjectPropertiesPanel::Internals::Current() const
{
  const int row = this->List->currentRow();
  return row >= 0 && row < this->Scene->GetNumberOfObjects() ? row : -1;
}

vtkActor* CObjectPropertiesPanel::Internals::CurrentActor() const
{
  const int index = this->Current();
  return index < 0 ? nullptr : this->Scene->GetActor(static_cast<unsigned int>(index));
}

vtkProperty* CObjectPropertiesPanel::Internals::CurrentProperty() const
{
  vtkActor* actor = this->CurrentActor();
  return actor ? actor->GetProperty() : nullptr;
}

void CObjectPropertiesPanel::Internals::Update()
{
  const int index = this->Current();
  vtkActor* actor = this->CurrentActor();
  vtkPolyDataMapper* mapper =
    index < 0 ? nullptr : this->Scene->GetMapper(static_cast<unsigned int>(index));
  if (!actor || !mapper)
  {
    this->ShowNothing();
    return;
  }
  const auto object = static_cast<unsigned int>(index);
  vtkProperty* property = actor->GetProperty();
  const FillingScope filling(this->Filling);
  this->Properties->setEnabled(true);

  this->FileName->setPlainText(QString::fromStdString(this->Scene->GetSurfaceFileName(object)));

  const int representation =
    actor->GetVisibility() ? property->GetRepresentation() : RepresentationHidden;
  if (QAbstractButton* button = this->Representation->button(representation))
  {
    button->setChecked(true);
  }
  this->ColorSwatch->setPixmap(Swatch(ColorOf(property), this->ColorSwatch->size()));

  for (std::size_t k = 0; k < SliderScales.size(); ++k)
  {
    const SliderScale& scale = SliderScales[k];
    const double value = scale.Get(property);
    this->Sliders[k].Slider->setValue(
      TruncateScaled(value, scale.Steps, scale.Minimum, scale.Maximum));
    this->Sliders[k].Text->setText(Number(value));
  }

  const bool viewScalars = mapper->GetScalarVisibility() != 0;
  const bool hasScalars = this->Scene->GetSurface(object)->HasScalars();
  this->ViewScalars->setChecked(viewScalars);
  double range[2] = { 0.0, 0.0 };
  if (viewScalars)
  {
    this->Scene->GetDisplayScalarRange(object, range);
  }
  for (int end = 0; end < 2; ++end)
  {
    this->Range[end]->setText(Number(range[end]));
    // With nothing coloured the fields show 0, which is not the range an
    // edit would change.
    this->Range[end]->setEnabled(viewScalars && hasScalars);
  }
  this->RemoveScalars->setEnabled(hasScalars);

  this->BackfaceCulling->setChecked(property->GetBackfaceCulling() != 0);
  this->FrontfaceCulling->setChecked(property->GetFrontfaceCulling() != 0);
  QAbstractButton* interpolation = this->Interpolation->button(property->GetInterpolation());
  // Physically based shading has no button: none is checked then.
  this->Interpolation->setExclusive(false);
  for (QAbstractButton* button : this->Interpolation->buttons())
  {
    button->setChecked(button == interpolation);
  }
  this->Interpolation->setExclusive(true);
  this->RemoveNormals->setEnabled(this->Scene->HasNormals(object));

  const double* placement[TransformRows] = { actor->GetPosition(), actor->GetOrientation(),
    actor->GetScale() };
  for (int row = 0; row < TransformRows; ++row)
  {
    for (int axis = 0; axis < 3; ++axis)
    {
      this->Transform[row][axis]->setText(Number(placement[row][axis]));
    }
  }

  this->UpdateListRow(index);
}

// The state without an object: texts emptied, sliders at their lowest position, everything
// disabled. The radio buttons and culling boxes keep their last marks, greyed out, until the next
// Update.
void CObjectPropertiesPanel::Internals::ShowNothing()
{
  const FillingScope filling(this->Filling);
  this->FileName->clear();
  this->ColorSwatch->clear();
  for (SliderRow& row : this->Sliders)
  {
    row.Slider->setValue(row.Slider->minimum());
    row.Text->clear();
  }
  this->ViewScalars->setChecked(false);
  for (QLineEdit* field : this->Range)
  {
    field->clear();
  }
  for (auto& row : this->Transform)
  {
    for (QLineEdit* field : row)
    {
      field->clear();
    }
  }
  this->SetNote(QString());
  this->Properties->setEnabled(false);
}

// Sets the check box and colour swatch of any row, selected or not. The item must already be in
// the list, because it is looked up by its row.
void CObjectPropertiesPanel::Internals::UpdateListRow(int row)
{
  QListWidgetItem* item = this->List->item(row);
  vtkActor* actor = this->Scene->GetActor(static_cast<unsigned int>(row));
  if (!item || !actor)
  {
    return;
  }
  // Both calls below can send itemChanged, which must not be taken for a click by the user.
  const FillingScope filling(this->Filling);
  // A list item has no check box until a check state is set, so this call also makes it appear.
  item->setCheckState(actor->GetVisibility() ? Qt::Checked : Qt::Unchecked);
  item->setIcon(QIcon(Swatch(ColorOf(actor->GetProperty()), this->List->iconSize())));
}

void CObjectPropertiesPanel::Internals::SetNote(const QString& note)
{
  this->Note->setText(note);
  this->Note->setVisible(!note.isEmpty());
}

// Last step of a successful edit. Reading the object again, instead of trusting what was typed,
// shows what VTK really stored, for instance after it limited a value.
void CObjectPropertiesPanel::Internals::Applied()
{
  this->SetNote(QString());
  this->Update();
  emit this->Self->RedrawRequested();
}

void CObjectPropertiesPanel::Internals::Refused(const QString& note)
{
  // The note comes after Update, because Update clears it when it finds no object to show. No
  // redraw is requested, as the object has not changed.
  this->Update();
  this->SetNote(note);
}

// Hiding leaves the representation untouched; each other choice also makes the object visible, so
// a hidden object reappears with one click on "Surface".
void CObjectPropertiesPanel::Internals::ApplyRepresentation(int choice)
{
  vtkActor* actor = this->CurrentActor();
  if (!actor)
  {
    return;
  }
  if (choice == RepresentationHidden)
  {
    actor->VisibilityOff();
  }
  else
  {
    actor->GetProperty()->SetRepresentation(choice);
    actor->VisibilityOn();
  }
  this->Applied();
}

// Follows the check box of any list row, which need not be the selected one. For that reason it
// takes the actor from the item's row and not from CurrentActor.
void CObjectPropertiesPanel::Internals::ApplyVisibility(QListWidgetItem* item)
{
  if (this->Filling)
  {
    return;
  }
  const int row = this->List->row(item);
  vtkActor* actor = this->Scene->GetActor(static_cast<unsigned int>(row));
  const bool visible = item->checkState() == Qt::Checked;
  // Changes that leave the visibility as it is, such as a new icon, end here without a redraw.
  if (!actor || (actor->GetVisibility() != 0) == visible)
  {
    return;
  }
  actor->SetVisibility(visible);
  // Only the selected object has its state in the controls; there the "Hidden" button has to
  // follow the check box.
  if (row == this->Current())
  {
    this->Update();
  }
  emit this->Self->RedrawRequested();
}

// Position 29 with 100 steps writes 0.29, and position 50 of the specular power, with 1 step,
// writes 50. The update in Applied then maps the value back to the same position.
void CObjectPropertiesPanel::Internals::ApplySlider(std::size_t row)
{
  vtkProperty* property = this->CurrentProperty();
  if (!property)
  {
    return;
  }
  const SliderScale& scale = SliderScales[row];
  scale.Set(property, this->Sliders[row].Slider->value() / scale.Steps);
  this->Applied();
}

void CObjectPropertiesPanel::Internals::ApplySliderText(std::size_t row)
{
  QLineEdit* text = this->Sliders[row].Text;
  vtkProperty* property = this->CurrentProperty();
  if (!property || !text->isModified())
  {
    return;
  }
  text->setModified(false);
  const SliderScale& scale = SliderScales[row];
  double value = 0.0;
  if (!ReadNumberText(text->text(), value) || value < scale.TextMinimum ||
    value > scale.TextMaximum)
  {
    this->Refused(QStringLiteral("%1 takes a number from %2 to %3.")
                    .arg(QString::fromLatin1(scale.Label), Number(scale.TextMinimum),
                      Number(scale.TextMaximum)));
    return;
  }
  scale.Set(property, value);
  this->Applied();
}

// Changes one end of the colour range and keeps the other. The ends are applied one at a time, so
// going from 0 to 5 over to 10 to 20 needs the high end first: a low end of 10 would lie above 5.
void CObjectPropertiesPanel::Internals::ApplyRangeEnd(int end)
{
  QLineEdit* field = this->Range[end];
  const int index = this->Current();
  if (index < 0 || !field->isModified())
  {
    return;
  }
  field->setModified(false);
  const auto object = static_cast<unsigned int>(index);
  double value = 0.0;
  if (!ReadNumberText(field->text(), value))
  {
    this->Refused(QStringLiteral("The range takes a number."));
    return;
  }
  double range[2] = { 0.0, 0.0 };
  // The other end is taken from the scene and not from its field, so it is not altered by the way
  // the text is formatted. Equal ends pass the test below.
  this->Scene->GetDisplayScalarRange(object, range);
  range[end] = value;
  // The lookup table refuses a reversed range when it draws.
  if (range[0] > range[1])
  {
    this->Refused(QStringLiteral("The low end of the range must not be above the high end."));
    return;
  }
  this->Scene->SetDisplayScalarRange(object, range);
  this->Applied();
}

// Changes one number of the actor's position, orientation or scale. Negative scales are accepted
// and mirror the object; only 0 is refused.
void CObjectPropertiesPanel::Internals::ApplyTransform(int row, int axis)
{
  QLineEdit* field = this->Transform[row][axis];
  vtkActor* actor = this->CurrentActor();
  if (!actor || !field->isModified())
  {
    return;
  }
  field->setModified(false);
  double value = 0.0;
  if (!ReadNumberText(field->text(), value))
  {
    this->Refused(QStringLiteral("The transform takes numbers."));
    return;
  }
  // A zero scale flattens the object for good: no later scale brings the
  // lost axis back through operations that bake the placement in.
  if (row == TransformScale && value == 0.0)
  {
    this->Refused(QStringLiteral("A scale must not be 0."));
    return;
  }
  // VTK sets three numbers at a time, so the present ones are read first and one is replaced:
  // position 1, 2, 3 with 5 typed for Y becomes 1, 5, 3.
  double triple[3];
  switch (row)
  {
    case TransformPosition:
      actor->GetPosition(triple);
      triple[axis] = value;
      actor->SetPosition(triple);
      break;
    case TransformOrientation:
      actor->GetOrientation(triple);
      triple[axis] = value;
      // The angles are derived again from the matrix when they are read, so the fields may show
      // another triple for the same placement: 200 typed for Z, with X and Y at 0, comes back as
      // -160.
      actor->SetOrientation(triple);
      break;
    default:
      actor->GetScale(triple);
      triple[axis] = value;
      actor->SetScale(triple);
      break;
  }
  this->Applied();
}

void CObjectPropertiesPanel::Internals::ChooseColor()
{
  vtkProperty* property = this->CurrentProperty();
  if (!property)
  {
    return;
  }
  QColor chosen;
  if (!this->ChooseColorHook || !this->ChooseColorHook(this->Self, ColorOf(property), chosen) ||
    !chosen.isValid())
  {
    return;
  }
  const double scale = ColorComponentMaximum;
  property->SetColor(chosen.red() / scale, chosen.green() / scale, chosen.blue() / scale);
  this->Applied();
}

void CObjectPropertiesPanel::Internals::SynchronizeRanges()
{
  if (this->Current() < 0)
  {
    return;
  }
  double range[2] = { 0.0, 0.0 };
  if (!this->ChooseRangeHook || !this->ChooseRangeHook(this->Self, *this->Scene, range))
  {
    return;
  }
  for (int i = 0; i < this->Scene->GetNumberOfObjects(); ++i)
  {
    this->Scene->SetDisplayScalarRange(static_cast<unsigned int>(i), range);
  }
  // The selected object's fields and the view show the new range.
  this->Applied();
}

void CObjectPropertiesPanel::Internals::ResetTransform()
{
  vtkActor* actor = this->CurrentActor();
  if (!actor)
  {
    return;
  }
  actor->SetPosition(0.0, 0.0, 0.0);
  actor->SetOrientation(0.0, 0.0, 0.0);
  // The form with one argument sets the scale of all three axes.
  actor->SetScale(1.0);
  this->Applied();
}

CObjectPropertiesPanel::CObjectPropertiesPanel(C3DScene* scene, QWidget* parent)
  : QWidget(parent)
  , Internal(new Internals(this, scene))
{
  this->Internal->ChooseColorHook = [](QWidget* owner, const QColor& initial, QColor& chosen) {
    chosen = QColorDialog::getColor(initial, owner);
    return chosen.isValid();
  };
  this->Internal->ChooseRangeHook = [](QWidget* owner, const C3DScene& scenery, double range[2]) {
    CSyncronizeScalarRangeDialog dialog(scenery, owner);
    return dialog.exec() == QDialog::Accepted && dialog.GetRange(range);
  };
  this->Internal->Build();
  this->Refresh();
}

CObjectPropertiesPanel::~CObjectPropertiesPanel()
{
  // Frees the helper but not the controls, which the QWidget base deletes as children of the
  // panel.
  delete this->Internal;
}

void CObjectPropertiesPanel::Refresh()
{
  QListWidget* list = this->Internal->List;
  const int previous = list->currentRow();
  const int count = this->Internal->Scene->GetNumberOfObjects();
  {
    const FillingScope filling(this->Internal->Filling);
    list->clear();
    for (int i = 0; i < count; ++i)
    {
      auto* item = new QListWidgetItem(QString::number(i + 1) + QStringLiteral(" : ") +
        QString::fromStdString(
          this->Internal->Scene->GetSurfaceName(static_cast<unsigned int>(i))));
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      list->addItem(item);
      this->Internal->UpdateListRow(i);
    }
    list->setCurrentRow(
      count == 0 ? -1 : (previous >= 0 && previous < count ? previous : count - 1));
  }
  this->Internal->SetNote(QString());
  this->Internal->Update();
}

// Returns the list's row as it stands, -1 when nothing is selected. Unlike Current, it does not
// compare the row with the scene.
int CObjectPropertiesPanel::GetSelectedObject() const
{
  return this->Internal->List->currentRow();
}

// Indices outside the list are ignored. A real change of row runs the same handler as a click, so
// the controls are updated and SelectionChanged is sent; selecting the current row again does
// neither.
void CObjectPropertiesPanel::SelectObject(int index)
{
  if (index >= 0 && index < this->Internal->List->count())
  {
    this->Internal->List->setCurrentRow(index);
  }
}

// Replaces the standard dialog, for example by a function that answers without a window. An empty
// chooser makes the "Color" button do nothing.
void CObjectPropertiesPanel::SetColorChooser(ColorChooser chooser)
{
  this->Internal->ChooseColorHook = std::move(chooser);
}

void CObjectPropertiesPanel::SetRangeChooser(RangeChooser chooser)
{
  this->Internal->ChooseRangeHook = std::move(chooser);
}

QString CObjectPropertiesPanel::GetNote() const
{
  // Empty when the last edit was accepted, as Applied clears the text.
  return this->Internal->Note->text();
}
} // namespace orvane
