/*
 * Fits the generated operation forms to their special cases and shows the report an operation
 * leaves behind. PrepareOperationForm chooses by operation id what to add to a form; the callbacks
 * it sets read the form's fields when they run and write results back as text. The static forms
 * below it serve only as declarations of fields, so their Body does nothing but return an empty
 * outcome. The statistics window refers to the live scene and fetches the text anew for each
 * object picked, while Copy and Save both take what GetReport reads back from the window.
 */
#include "OperationDialogs.h"

#include "C3DScene.h"
#include "COperationForm.h"
#include "OperationRegistry.h"
#include "ShellDialogs.h"

#include <AtomicFileWrite.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <sstream>

namespace orvane
{
namespace
{
// Fills the range fields with the chosen object's scalar range (0 to 0
// without scalars).
void FillScalarRange(COperationForm& form)
{
  const std::vector<int> inputs = form.GetInputs();
  double range[2] = { 0, 0 };
  // A negative index must be caught before the cast, as -1 would become a huge unsigned number.
  if (inputs.empty() || inputs[0] < 0 ||
    !form.GetScene().GetDataScalarRange(static_cast<unsigned int>(inputs[0]), range))
  {
    // Both ends are reset, so the fields read 0 to 0 whatever a failed call left in range.
    range[0] = range[1] = 0;
  }
  // The operation must declare "low". Its declaration formats both ends, so the two fields are
  // written in the same style.
  const ParameterDeclaration* low = form.GetOperation().FindParameter("low");
  form.SetText("low", FormatParameterValue(*low, range[0]));
  form.SetText("high", FormatParameterValue(*low, range[1]));
}

// Estimates the PCA parameters of the chosen object from the radius
// factor and shows them in the manual fields.
void EstimatePCA(COperationForm& form)
{
  const std::vector<int> inputs = form.GetInputs();
  ParameterValue factor;
  std::string why;
  // Relies on "pca-estimate" being registered with a "radius-factor" parameter, since both lookups
  // are used straight away.
  const Operation* estimate = FindOperation("pca-estimate");
  if (inputs.empty() ||
    !ParseParameterValue(
      *estimate->FindParameter("radius-factor"), form.GetText("radius-factor"), factor, why))
  {
    // With no input the parser is never called, so why is still empty and the fixed text is shown
    // instead.
    form.ShowProblem(why.empty() ? "No object chosen" : why);
    return;
  }
  // The estimate only reads the object; it runs on the scene itself.
  C3DScene& scene = const_cast<C3DScene&>(form.GetScene());
  // Qt stacks override cursors, so this one needs exactly one restore, made before the early
  // return for a failed run.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const OperationOutcome result =
    RunOperation(scene, *estimate, { inputs[0] }, { { "radius-factor", factor } });
  QApplication::restoreOverrideCursor();
  if (!result.Succeeded)
  {
    form.ShowProblem(result.Reason);
    return;
  }
  // The report holds lines "name value", named as the parameters.
  std::istringstream lines(result.Report);
  std::string name;
  std::string value;
  // Extraction splits at white space, so a value can't contain blanks. A report "a 1.5", "b 20"
  // sets field a to 1.5 and then b to 20; a last name without a value ends the loop and sets
  // nothing.
  while (lines >> name >> value)
  {
    form.SetText(name, value);
  }
}

// The trapezoid's cross-section with its two angles.
QPixmap TrapezoidPicture()
{
  QPixmap picture(220, 100);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // In a pixmap y grows downwards, so the long edge at y = 80 is the bottom and the short one at y
  // = 25 lies 55 pixels above it.
  const QPolygonF shape({ QPointF(20, 80), QPointF(200, 80), QPointF(160, 25), QPointF(50, 25) });
  painter.setPen(QPen(QColor(60, 60, 60), 1.5));
  painter.setBrush(QColor(200, 215, 235));
  painter.drawPolygon(shape);
  painter.setBrush(Qt::NoBrush);
  // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. This one runs
  // from 0 to 53 degrees, in a box centred on the corner (20, 80).
  painter.drawArc(QRectF(5, 65, 30, 30), 0, 53 * 16);
  // The mirrored arc starts at 127 degrees and ends at 127 + 53 = 180, on the bottom edge left of
  // the corner (200, 80).
  painter.drawArc(QRectF(185, 65, 30, 30), 127 * 16, 53 * 16);
  painter.drawText(QPointF(40, 76), QStringLiteral("Alpha"));
  painter.drawText(QPointF(148, 76), QStringLiteral("Beta"));
  painter.drawText(QPointF(90, 96), QStringLiteral("X length"));
  // The painter has to let go of the pixmap before it is handed to the caller.
  painter.end();
  return picture;
}

// SaveFileForm ties these fields to form entries by member pointer, so a field added here needs an
// entry there to appear in the dialog.
struct SaveParameters
{
  bool ApplyTransform = true;
  int Format = 0;
  bool WriteScalars = false;
  bool WriteNormals = false;
};

// LargeScreenshotForm limits Magnification to 1 to 16, so its initial value has to stay in that
// range.
struct LargeScreenshotParameters
{
  int Magnification = 2;
  bool Transparent = false;
};

// AnimateModeForm gives Amplitude no bounds but StepsPerCycle a lower bound of 1, so a cycle can't
// have zero steps.
struct AnimateParameters
{
  double Amplitude = 1;
  int Behaviour = 2;
  double StepsPerCycle = 60;
  bool CreateMovie = false;
  bool HideOthers = true;
};
} // namespace

// An id that matches no branch leaves the form as its declaration made it. The ids are compared as
// text, so renaming an operation silently drops its extras unless the branch is changed too.
void PrepareOperationForm(COperationForm& form)
{
  const std::string& id = form.GetOperation().Id;
  if (id == "create-trapezoid")
  {
    form.AddPicture(TrapezoidPicture());
    form.AddNote("Alpha and Beta are the angles between the bottom and the left and right sides, "
                 "in degrees; Y length is the height and Z length the depth.");
  }
  else if (id == "subdivide")
  {
    form.AddNote("A pure triangulation is performed when zero subdivisions are specified");
  }
  else if (id == "threshold")
  {
    form.AddNote("Points with a scalar value within the given range will be kept, the rest will "
                 "be removed");
    // Only stored here, not called, so this line alone does not fill the range fields.
    form.ObjectChanged = FillScalarRange;
  }
  else if (id == "merge-points")
  {
    form.AddNote("Combines the points from the two input objects and creates a new point cloud "
                 "object. Topology information is discarded.");
  }
  else if (id == "pca-normals")
  {
    // Pressing the button fills in fields through EstimatePCA; it does not run "pca-normals"
    // itself.
    form.AddButton("Estimate", EstimatePCA);
  }
  else if (id == "icp")
  {
    // The third chooser names the object the transform goes to.
    form.OptionalInputWanted = [](const COperationForm& f) {
      // The form comes in as an argument rather than a capture, so the stored function keeps no
      // reference to it.
      return f.GetText("apply-to") == "other";
    };
    // The text stays the same. The order matters: whatever SetText sets off now finds
    // OptionalInputWanted in place.
    form.SetText("apply-to", form.GetText("apply-to"));
  }
  else if (id == "save-file")
  {
    form.AddNote("Currently, it is only the raw data writer that checks if scalars or normals "
                 "should be written");
  }
}

// The declaration is built on the first call by a lambda run in place. Later calls return the same
// object, so callers may keep the reference while the program runs.
const Operation& SaveFileForm()
{
  static const Operation form = [] {
    InputDeclaration object;
    object.Name = "object";
    return OperationBuilder<SaveParameters>("save-file", "Save File", "Write an object to a file")
      .Input(object)
      .Bool("apply-transform", "Apply Actor Transform", &SaveParameters::ApplyTransform,
        "Write the object as placed in the view")
      .Choice("format", "Format", &SaveParameters::Format,
        { { "ascii", "Ascii" }, { "binary", "Binary" } },
        "Text or binary file (where the format has both)")
      .Bool("write-scalars", "Write Scalars", &SaveParameters::WriteScalars,
        "Write the point scalars (raw point files)")
      .Bool("write-normals", "Write Normals", &SaveParameters::WriteNormals,
        "Write the point normals (raw point files)")
      .Body([](OperationRun&, const SaveParameters&) { return OperationOutcome(); });
  }();
  return form;
}

// This form asks for no object, so there is no InputDeclaration to fill first and the builder can
// initialise the static directly.
const Operation& LargeScreenshotForm()
{
  static const Operation form =
    OperationBuilder<LargeScreenshotParameters>(
      "large-screenshot", "Save Large Screenshot", "A picture of the view larger than the window")
      .Int("magnification", "Magnification (times the window's size)",
        &LargeScreenshotParameters::Magnification, 1, 16,
        "The picture is this many times the window's width and height, drawn in tiles")
      .Bool("transparent", "Transparent background (PNG)", &LargeScreenshotParameters::Transparent,
        "Leave the background out (PNG files only)")
      .Body([](OperationRun&, const LargeScreenshotParameters&) { return OperationOutcome(); });
  return form;
}

const Operation& AnimateModeForm()
{
  static const Operation form = [] {
    // Two objects are asked for, so each input gets a label of its own to tell the choosers apart.
    InputDeclaration source;
    source.Name = "source";
    source.Label = "Source object:";
    InputDeclaration displacement;
    displacement.Name = "displacement";
    displacement.Label = "Displacement object:";
    return OperationBuilder<AnimateParameters>(
      "animate", "Animate mode", "Move an object back and forth along the displacements of another")
      .Input(source)
      .Input(displacement)
      .Real("amplitude", "Amplitude", &AnimateParameters::Amplitude, std::nullopt, std::nullopt,
        "Scale of the displacement")
      .Choice("behaviour", "Behaviour", &AnimateParameters::Behaviour,
        { { "linear", "Linear" }, { "positive-linear", "Positive linear" },
          { "triangle", "Triangle" }, { "sine", "Sine" },
          { "positive-triangle", "Positive Triangle" }, { "positive-sine", "Positive sine" } },
        "Waveform of the displacement over one cycle")
      .Real("steps-per-cycle", "Steps per cycle", &AnimateParameters::StepsPerCycle, 1,
        std::nullopt, "Frames in one cycle")
      .Bool("create-movie", "Create movie file", &AnimateParameters::CreateMovie,
        "Capture one cycle to an AVI movie or numbered BMP pictures")
      .Bool("hide-others", "Hide all other surfaces", &AnimateParameters::HideOthers,
        "Show only the animated object")
      .Body([](OperationRun&, const AnimateParameters&) { return OperationOutcome(); });
  }();
  return form;
}

// The scene is kept by reference and must outlive the dialog. The child widgets belong to the
// dialog, which deletes them.
CSurfaceValuesDialog::CSurfaceValuesDialog(
  const C3DScene& scene, int object, QWidget* parent, const std::string& report)
  : QDialog(parent)
  , Scene(scene)
{
  this->setWindowTitle(QStringLiteral("Surface Values"));
  auto* layout = new QVBoxLayout(this);
  // Without a report OperationReport stays null, and GetReport and GetOperationReport go by that.
  if (!report.empty())
  {
    // The operation's own figures, apart from the statistics of whichever
    // object the chooser shows.
    this->OperationReport = new QPlainTextEdit(this);
    this->OperationReport->setReadOnly(true);
    this->OperationReport->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    this->OperationReport->setPlainText(QString::fromStdString(report).trimmed());
    this->OperationReport->setMinimumHeight(160);
    layout->addWidget(this->OperationReport);
  }
  this->Chooser = new QComboBox(this);
  this->Chooser->addItems(ObjectChooserLines(scene));
  layout->addWidget(this->Chooser);
  this->Text = new QPlainTextEdit(this);
  this->Text->setReadOnly(true);
  this->Text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  this->Text->setMinimumSize(420, 320);
  layout->addWidget(this->Text);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // Buttons with ActionRole emit neither accepted nor rejected, so Copy and Save leave the dialog
  // open.
  QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
  QPushButton* save = buttons->addButton(QStringLiteral("Save..."), QDialogButtonBox::ActionRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(copy, &QPushButton::clicked, this,
    [this]() { QApplication::clipboard()->setText(this->GetReport()); });
  connect(save, &QPushButton::clicked, this, [this]() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save report"),
      QString(), QStringLiteral("Text File (*.txt);;All Files (*)"));
    std::string why;
    // An empty path means the chooser was cancelled, which is no error and shows no warning.
    if (!path.isEmpty() && !this->SaveReport(QFile::encodeName(path).toStdString(), &why))
    {
      QMessageBox::warning(
        this, this->windowTitle(), QString::fromStdString("Could not write file\n" + why));
    }
  });
  layout->addWidget(buttons);

  // Connected only after filling: the first item added to the empty chooser moves its index from
  // -1 to 0, and at that point Text, which Show writes to, did not exist yet.
  connect(this->Chooser, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
    [this](int index) { this->Show(index); });
  // An index outside the scene falls back to the first object: with 3 objects, 2 stays 2, while 3
  // and -1 become 0.
  const int start = object >= 0 && object < scene.GetNumberOfObjects() ? object : 0;
  this->Chooser->setCurrentIndex(start);
  // Needed for a start at 0: the chooser is already there after filling, so setCurrentIndex emits
  // no signal. For other starts the text is just set twice.
  this->Show(start);
}

void CSurfaceValuesDialog::Show(int object)
{
  // A chooser without a selection reports -1, which clears the text and must not reach the
  // unsigned cast.
  QString text = object < 0
    ? QString()
    : QString::fromStdString(this->Scene.GetSurfaceValuesText(static_cast<unsigned int>(object)));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  this->Text->setPlainText(text);
}

// Reads the widgets rather than the scene, so the result is what the window shows, even if the
// scene has changed since the object was picked.
QString CSurfaceValuesDialog::GetReport() const
{
  return this->OperationReport
    ? this->OperationReport->toPlainText() + QStringLiteral("\n\n") + this->Text->toPlainText()
    : this->Text->toPlainText();
}

QString CSurfaceValuesDialog::GetOperationReport() const
{
  return this->OperationReport ? this->OperationReport->toPlainText() : QString();
}

bool CSurfaceValuesDialog::SaveReport(const std::string& path, std::string* why) const
{
  // The added line end closes the last line of the file; toStdString gives UTF-8.
  const std::string text = this->GetReport().toStdString() + "\n";
  return WriteFileAtomically(
    path,
    [&text](const std::string& temporary) {
      // Binary mode keeps each line end as the single character in text on every platform.
      std::ofstream out(temporary, std::ios::binary);
      out << text;
      // Closing writes out what is still buffered, so an error such as a full disk shows in the
      // stream's state before the next line returns it as success or failure.
      out.close();
      return static_cast<bool>(out);
    },
    why);
}

// The parent is ignored, as the form is already a complete dialog. Any way of closing it other
// than accepting gives false.
bool CShellDialogs::EditOperation(QWidget*, COperationForm& form)
{
  return form.exec() == QDialog::Accepted;
}

void CShellDialogs::ShowSurfaceValues(
  QWidget* parent, const C3DScene& scene, int object, const std::string& report)
{
  // The dialog lives on the stack and exec blocks, so its reference to the scene is needed only
  // during this call.
  CSurfaceValuesDialog dialog(scene, object, parent, report);
  dialog.exec();
}
} // namespace orvane
