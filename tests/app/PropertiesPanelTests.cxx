// The object panel and the scalar range dialog, driven through their
// controls on a small scene of their own. Runs under Xvfb with the other
// program tests.

#include "C3DScene.h"
#include "CObjectPropertiesPanel.h"
#include "CSurfaceObject.h"
#include "CSyncronizeScalarRangeDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <vtkActor.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
// A 2 by 2 grid of squares (9 points) whose point scalars run first,
// first + step, ... by point id.
vtkSmartPointer<vtkPolyData> Grid(double first, double step)
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetResolution(2, 2);
  plane->Update();
  auto grid = vtkSmartPointer<vtkPolyData>::New();
  // The copy gives the grid a data object of its own, so the scalars are not set on the output
  // that the plane source owns and could rebuild.
  grid->DeepCopy(plane->GetOutput());
  vtkNew<vtkDoubleArray> scalars;
  // Nine points make eight steps, so the last value is first + 8 * step: Grid(-5, 10) ends at 75.
  // GlobalRanges divides by 8 to go the other way, from a wanted last value to the step.
  for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
  {
    scalars->InsertNextValue(first + step * static_cast<double>(i));
  }
  grid->GetPointData()->SetScalars(scalars);
  return grid;
}

// A coarse sphere with normals and no scalars.
vtkSmartPointer<vtkPolyData> Sphere()
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(8);
  sphere->SetPhiResolution(8);
  sphere->Update();
  // The smart pointer returned takes its own reference to the output, which therefore outlives the
  // source that goes away at the end of this function.
  return sphere->GetOutput();
}

// Reads the middle pixel, so that a border drawn round a swatch has no part in the comparison.
QColor CentreColor(const QPixmap& pixmap)
{
  return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

// Three objects: "grid" (scalars 0 to 80), "sphere" (normals, no scalars),
// "shifted" (scalars -5 to 75), and the panel on them.
class PropertiesPanel : public ::testing::Test
{
protected:
  // The order counts: the scene is set up, then filled, then given to the panel, so the panel
  // starts out on three objects. The redraw counter is connected last, so a redraw asked for while
  // the panel is being built is not in the tests' counts.
  void SetUp() override
  {
    this->Scene.InitScene();
    this->Scene.NewResultObject(Grid(0.0, 10.0), "grid");
    this->Scene.NewResultObject(Sphere(), "sphere");
    this->Scene.NewResultObject(Grid(-5.0, 10.0), "shifted");
    this->Panel = std::make_unique<CObjectPropertiesPanel>(&this->Scene);
    // The colour comes from this function instead of a dialog, so no test waits for input. It
    // records the colour it was opened with and answers true with ChosenColor, or false, as for
    // Cancel, when ChosenColor is empty.
    this->Panel->SetColorChooser([this](QWidget*, const QColor& initial, QColor& chosen) {
      this->ColorStarts.push_back(initial);
      if (this->ChosenColor)
      {
        chosen = *this->ChosenColor;
      }
      return this->ChosenColor.has_value();
    });
    QObject::connect(
      this->Panel.get(), &CObjectPropertiesPanel::RedrawRequested, [this] { ++this->Redraws; });
    this->Panel->resize(300, 900);
    this->Panel->show();
  }

  // Finds a control by its object name, so those names are part of what these tests hold fixed.
  // The check is an EXPECT because gtest allows ASSERT only in functions that return void; a
  // missing name is reported with the name itself.
  template<typename T>
  T* Find(const char* name) const
  {
    T* widget = this->Panel->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Text(const char* field) const { return this->Find<QLineEdit>(field)->text(); }
  // QAbstractButton is the common base of check boxes, radio buttons and push buttons, so one
  // helper serves them all.
  bool Checked(const char* button) const
  {
    return this->Find<QAbstractButton>(button)->isChecked();
  }
  // Qt ignores click() on a disabled button, so a control left disabled shows up in the checks
  // that follow the click.
  void Click(const char* button) const { this->Find<QAbstractButton>(button)->click(); }
  // Types into a field as a user would, replacing its text, and presses
  // Return.
  void Type(const char* field, const QString& text) const
  {
    QLineEdit* edit = this->Find<QLineEdit>(field);
    // With all the text selected, the first key typed replaces it; otherwise the new characters
    // would be added to the old number.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  QListWidget* List() const { return this->Find<QListWidget>("objects"); }
  vtkActor* Actor(int i) const { return this->Scene.GetActor(static_cast<unsigned int>(i)); }
  vtkProperty* Property(int i) const { return this->Actor(i)->GetProperty(); }
  std::vector<double> DisplayRange(int i) const
  {
    // Starts from -1 to -1, which no test expects, so a call that leaves the array alone cannot
    // pass for a right answer.
    double range[2] = { -1.0, -1.0 };
    this->Scene.GetDisplayScalarRange(static_cast<unsigned int>(i), range);
    return { range[0], range[1] };
  }

  // The scene is declared before the panel because members are destroyed in reverse order: the
  // panel holds a pointer to the scene and has to go first.
  C3DScene Scene;
  std::unique_ptr<CObjectPropertiesPanel> Panel;
  // Empty means that the user cancels the chooser.
  std::optional<QColor> ChosenColor;
  std::vector<QColor> ColorStarts;
  // Tests compare this count exactly, so a change that redraws twice fails as surely as one that
  // does not redraw.
  int Redraws = 0;
};

TEST_F(PropertiesPanel, ListsTheObjectsWithVisibilityAndColour)
{
  Property(0)->SetColor(1.0, 0.0, 0.0);
  Property(1)->SetColor(0.0, 0.5, 1.0);
  Property(2)->SetColor(0.2, 0.4, 0.6);
  // The colours were set on the VTK properties and not through the panel, so it has to read the
  // scene again.
  this->Panel->Refresh();
  QListWidget* list = this->List();
  ASSERT_EQ(list->count(), 3);
  // A component is expected as its value times 255 with the fraction cut off: 0.5 gives 127.5 and
  // shows as 127, where rounding would give 128.
  const struct
  {
    const char* Text;
    QColor Swatch;
  } rows[] = {
    { "1 : grid", QColor(255, 0, 0) },
    { "2 : sphere", QColor(0, 127, 255) },
    { "3 : shifted", QColor(51, 102, 153) },
  };
  for (int i = 0; i < 3; ++i)
  {
    SCOPED_TRACE(i);
    QListWidgetItem* item = list->item(i);
    EXPECT_EQ(item->text(), QString::fromLatin1(rows[i].Text));
    EXPECT_EQ(item->checkState(), Qt::Checked);
    EXPECT_EQ(CentreColor(item->icon().pixmap(list->iconSize())), rows[i].Swatch);
  }
  // A panel made on a filled scene shows the last object.
  EXPECT_EQ(this->Panel->GetSelectedObject(), 2);
  EXPECT_TRUE(this->Find<QWidget>("properties")->isEnabled());
}

TEST_F(PropertiesPanel, SelectionShowsTheObjectAndRefreshKeepsIt)
{
  // Starts at -1, which is no object's index, so the 0 expected below can only come from the
  // signal.
  int reported = -1;
  QObject::connect(this->Panel.get(), &CObjectPropertiesPanel::SelectionChanged,
    [&reported](int index) { reported = index; });
  this->Scene.GetSurface(0)->SetFullFileName("/data/scans/first scan of the left hand.ply");
  Property(0)->SetOpacity(0.5);
  this->Panel->SelectObject(0);
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(this->Find<QPlainTextEdit>("fileName")->toPlainText(),
    QStringLiteral("/data/scans/first scan of the left hand.ply"));
  EXPECT_EQ(Text("opacityText"), QStringLiteral("0.5"));

  // With three objects, 7 is out of range; the request is ignored and the selection stays where it
  // was.
  this->Panel->SelectObject(7);
  EXPECT_EQ(this->Panel->GetSelectedObject(), 0);

  // A new object: the selected position stays, the list grows.
  this->Scene.NewResultObject(Sphere(), "added");
  this->Panel->Refresh();
  EXPECT_EQ(this->Panel->GetSelectedObject(), 0);
  ASSERT_EQ(List()->count(), 4);
  EXPECT_EQ(List()->item(3)->text(), QStringLiteral("4 : added"));
  EXPECT_EQ(Text("opacityText"), QStringLiteral("0.5"));
}

TEST_F(PropertiesPanel, RepresentationChoicesAndHidden)
{
  this->Panel->SelectObject(1);
  EXPECT_TRUE(Checked("surface"));

  Click("hidden");
  EXPECT_FALSE(Actor(1)->GetVisibility());
  // The tick in the list and the "hidden" button show the same visibility, so a change through one
  // has to reach the other.
  EXPECT_EQ(List()->item(1)->checkState(), Qt::Unchecked);
  // Exactly one redraw: the panel changes the tick itself here, and that must not be taken for a
  // user's tick and ask for a second one.
  EXPECT_EQ(this->Redraws, 1);

  // Any drawn representation makes the object visible again.
  Click("wireframe");
  EXPECT_TRUE(Actor(1)->GetVisibility());
  EXPECT_EQ(Property(1)->GetRepresentation(), VTK_WIREFRAME);
  EXPECT_EQ(List()->item(1)->checkState(), Qt::Checked);
  EXPECT_TRUE(Checked("wireframe"));

  Click("points");
  EXPECT_EQ(Property(1)->GetRepresentation(), VTK_POINTS);
  Click("surface");
  EXPECT_EQ(Property(1)->GetRepresentation(), VTK_SURFACE);
  // One redraw for each of the four clicks: hidden, wireframe, points, surface.
  EXPECT_EQ(this->Redraws, 4);

  // A hidden object with a wireframe shows "Hidden", whatever its
  // representation.
  Property(1)->SetRepresentationToWireframe();
  // The visibility is changed on the actor directly, so the buttons follow after the Refresh.
  // Visibility is looked at before representation, or "wireframe" would be checked.
  Actor(1)->VisibilityOff();
  this->Panel->Refresh();
  EXPECT_TRUE(Checked("hidden"));
}

// setCheckState makes the list signal a changed item just as a mouse click on the box does, so
// these calls take the user's path through the panel.
TEST_F(PropertiesPanel, ListTickIsTheVisibility)
{
  this->Panel->SelectObject(0);
  List()->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(Actor(0)->GetVisibility());
  EXPECT_TRUE(Checked("hidden"));
  EXPECT_EQ(this->Redraws, 1);

  List()->item(0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(Actor(0)->GetVisibility());
  // Hiding left the representation alone, so the object comes back as the surface it was.
  EXPECT_TRUE(Checked("surface"));

  // Another row's tick acts on its own object and leaves the shown one.
  List()->item(2)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(Actor(2)->GetVisibility());
  EXPECT_TRUE(Actor(0)->GetVisibility());
  EXPECT_TRUE(Checked("surface"));
  // Ticking a row is not selecting it: the panel stays on object 0 although object 2 was changed.
  EXPECT_EQ(this->Panel->GetSelectedObject(), 0);
  EXPECT_EQ(this->Redraws, 3);
}

// The slider has whole positions within its limits while the text gives the full value, so the two
// may differ and each has its own column in the table.
TEST_F(PropertiesPanel, SlidersAndTextsShowTheProperty)
{
  struct Case
  {
    const char* Name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*Set)(vtkProperty*);
    int Position;
    const char* Text;
  };
  // A fraction is dropped for the slider: 0.575 stands at 57 and 2.5 at 2. Yet 0.29 must stand at
  // 29, though 0.29 * 100 comes out just below it in floating point, so a bare cut to an integer
  // is not enough. Values beyond the slider stop at its end: a power of 128 at 100, a point size
  // of 0 at 1. The text still says 128 and 0.
  const Case cases[] = {
    { "opacity", [](vtkProperty* p) { p->SetOpacity(0.35); }, 35, "0.35" },
    { "opacity", [](vtkProperty* p) { p->SetOpacity(1.0); }, 100, "1" },
    { "ambient", [](vtkProperty* p) { p->SetAmbient(0.29); }, 29, "0.29" },
    { "diffuse", [](vtkProperty* p) { p->SetDiffuse(0.575); }, 57, "0.575" },
    { "specular", [](vtkProperty* p) { p->SetSpecular(0.0); }, 0, "0" },
    { "specularPower", [](vtkProperty* p) { p->SetSpecularPower(20.0); }, 20, "20" },
    { "specularPower", [](vtkProperty* p) { p->SetSpecularPower(128.0); }, 100, "128" },
    { "pointSize", [](vtkProperty* p) { p->SetPointSize(0.0f); }, 1, "0" },
    { "pointSize", [](vtkProperty* p) { p->SetPointSize(2.5f); }, 2, "2.5" },
    { "lineWidth", [](vtkProperty* p) { p->SetLineWidth(3.0f); }, 3, "3" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Text);
    c.Set(Property(1));
    this->Panel->SelectObject(1);
    // From the second case on, object 1 is already selected, so it is the Refresh that must bring
    // in the value just set.
    this->Panel->Refresh();
    const std::string name = c.Name;
    EXPECT_EQ(Find<QSlider>((name + "Slider").c_str())->value(), c.Position);
    EXPECT_EQ(Text((name + "Text").c_str()), QString::fromLatin1(c.Text));
  }
}

TEST_F(PropertiesPanel, OpacitySliderAppliesWhenReleased)
{
  Property(0)->SetOpacity(0.35);
  this->Panel->SelectObject(0);
  QSlider* slider = Find<QSlider>("opacitySlider");
  ASSERT_EQ(slider->value(), 35);

  // Dragging only moves the text along.
  slider->setSliderDown(true);
  // While the slider is held down, a change of its value is a preview: the text moves to 0.8 but
  // the property stays at 0.35 and nothing is redrawn.
  slider->setValue(80);
  EXPECT_DOUBLE_EQ(Property(0)->GetOpacity(), 0.35);
  EXPECT_EQ(Text("opacityText"), QStringLiteral("0.8"));
  EXPECT_EQ(this->Redraws, 0);

  // Letting go makes the slider signal its release, and that is when the value is applied, with a
  // single redraw for the whole drag.
  slider->setSliderDown(false);
  EXPECT_DOUBLE_EQ(Property(0)->GetOpacity(), 0.8);
  EXPECT_EQ(slider->value(), 80);
  EXPECT_EQ(Text("opacityText"), QStringLiteral("0.8"));
  EXPECT_EQ(this->Redraws, 1);
}

// Every position of every slider gives a value that shows the slider at the
// same position again (29 / 100 * 100 is a hair below 29).
TEST_F(PropertiesPanel, EverySliderPositionComesBack)
{
  struct Case
  {
    const char* Name;
    // Slider positions per unit of the property: with 100, position 29 means 0.29; with 1, the
    // position is the value itself.
    double Steps;
    double (*Get)(vtkProperty*);
  };
  const Case cases[] = {
    { "opacity", 100.0, [](vtkProperty* p) { return p->GetOpacity(); } },
    { "ambient", 100.0, [](vtkProperty* p) { return p->GetAmbient(); } },
    { "diffuse", 100.0, [](vtkProperty* p) { return p->GetDiffuse(); } },
    { "specular", 100.0, [](vtkProperty* p) { return p->GetSpecular(); } },
    { "specularPower", 1.0, [](vtkProperty* p) { return p->GetSpecularPower(); } },
    { "pointSize", 1.0, [](vtkProperty* p) { return static_cast<double>(p->GetPointSize()); } },
    { "lineWidth", 1.0, [](vtkProperty* p) { return static_cast<double>(p->GetLineWidth()); } },
  };
  this->Panel->SelectObject(0);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    QSlider* slider = Find<QSlider>((std::string(c.Name) + "Slider").c_str());
    // Going down from the top makes each step a real change of the slider. Opacity begins at 1, so
    // its first setValue(100) changes nothing and signals nothing, but the property already holds
    // the expected value.
    for (int position = slider->maximum(); position >= slider->minimum(); --position)
    {
      // Not pressed, as for keyboard steps: applied at once.
      slider->setValue(position);
      EXPECT_DOUBLE_EQ(c.Get(Property(0)), position / c.Steps) << position;
      // Once applied, the value may be read back into the slider. If that reading lost a hair, 29
      // would turn into 28 here and keyboard steps would slip or stick.
      EXPECT_EQ(slider->value(), position);
    }
  }
}

TEST_F(PropertiesPanel, ValueTextsApplyWithinTheirRange)
{
  struct Case
  {
    const char* Field;
    const char* Typed;
    bool Accepted;
    double (*Get)(vtkProperty*);
    // For a refused text this is the value set before the typing: opacity 1, power 20 or point
    // size 2.
    double Expected;
  };
  auto opacity = [](vtkProperty* p) { return p->GetOpacity(); };
  auto power = [](vtkProperty* p) { return p->GetSpecularPower(); };
  auto pointSize = [](vtkProperty* p) { return static_cast<double>(p->GetPointSize()); };
  // Both ends of the ranges are tried: 128 is the highest power taken and 129 is refused. A point
  // size of 0 cannot be typed, although an object that has it is shown with it. "nan" needs care
  // because it can parse as a number, and comparing it with either limit gives false, so a test
  // for being outside the range would let it through.
  const Case cases[] = {
    { "opacityText", "0.25", true, opacity, 0.25 },
    { "opacityText", " 0.5 ", true, opacity, 0.5 },
    { "opacityText", "1.5", false, opacity, 1.0 },
    { "opacityText", "-0.1", false, opacity, 1.0 },
    { "opacityText", "half", false, opacity, 1.0 },
    { "opacityText", "nan", false, opacity, 1.0 },
    { "specularPowerText", "128", true, power, 128.0 },
    { "specularPowerText", "129", false, power, 20.0 },
    { "pointSizeText", "7.5", true, pointSize, 7.5 },
    { "pointSizeText", "0", false, pointSize, 2.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.Field) + " '" + c.Typed + "'");
    // Each case starts from the same three values, so an accepted text does not carry over into
    // the next case.
    Property(0)->SetOpacity(1.0);
    Property(0)->SetSpecularPower(20.0);
    Property(0)->SetPointSize(2.0f);
    this->Panel->SelectObject(0);
    this->Panel->Refresh();
    // The count runs on through all the cases, so each is measured from where it stood before the
    // typing.
    const int redraws = this->Redraws;
    Type(c.Field, QString::fromLatin1(c.Typed));
    EXPECT_DOUBLE_EQ(c.Get(Property(0)), c.Expected);
    EXPECT_EQ(this->Redraws, redraws + (c.Accepted ? 1 : 0));
    // A refused text goes back to the object's value and says why.
    if (c.Accepted)
    {
      // The case of power 128 comes right after four refused texts, so the note they left must be
      // gone by now.
      EXPECT_TRUE(this->Panel->GetNote().isEmpty());
    }
    else
    {
      EXPECT_FALSE(this->Panel->GetNote().isEmpty());
      EXPECT_NE(Text(c.Field), QString::fromLatin1(c.Typed));
    }
  }
}

TEST_F(PropertiesPanel, ViewScalarsTogglesTheColouringAndTheRangeShown)
{
  this->Panel->SelectObject(0);
  // An object with scalars starts out coloured by them, so the first click below turns the
  // colouring off.
  ASSERT_TRUE(this->Scene.GetMapper(0)->GetScalarVisibility());
  EXPECT_TRUE(Checked("viewScalars"));
  EXPECT_EQ(Text("rangeLow"), QStringLiteral("0"));
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("80"));

  Click("viewScalars");
  EXPECT_FALSE(this->Scene.GetMapper(0)->GetScalarVisibility());
  // With the colouring off the fields show 0 to 0 and are disabled. This is display only: the
  // object's range is kept, and 80 is back after the second click.
  EXPECT_EQ(Text("rangeLow"), QStringLiteral("0"));
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("0"));
  EXPECT_FALSE(Find<QLineEdit>("rangeHigh")->isEnabled());
  EXPECT_EQ(this->Redraws, 1);

  Click("viewScalars");
  EXPECT_TRUE(this->Scene.GetMapper(0)->GetScalarVisibility());
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("80"));
  EXPECT_TRUE(Find<QLineEdit>("rangeHigh")->isEnabled());
}

TEST_F(PropertiesPanel, RangeFieldsWriteTheDisplayRange)
{
  this->Panel->SelectObject(0);
  Type("rangeLow", QStringLiteral("10"));
  // Writing one end keeps the other: the high end is still the 80 that came from the data.
  EXPECT_EQ(DisplayRange(0), (std::vector<double>{ 10.0, 80.0 }));
  Type("rangeHigh", QStringLiteral("50.5"));
  EXPECT_EQ(DisplayRange(0), (std::vector<double>{ 10.0, 50.5 }));
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("50.5"));
  EXPECT_EQ(this->Redraws, 2);

  // Not a number, or a low end above the high end: refused, field restored.
  Type("rangeLow", QStringLiteral("ten"));
  EXPECT_EQ(Text("rangeLow"), QStringLiteral("10"));
  // 60 is a good number but lies above the high end of 50.5, so the pair would be reversed.
  Type("rangeLow", QStringLiteral("60"));
  EXPECT_EQ(Text("rangeLow"), QStringLiteral("10"));
  EXPECT_EQ(DisplayRange(0), (std::vector<double>{ 10.0, 50.5 }));
  EXPECT_FALSE(this->Panel->GetNote().isEmpty());
  // Still the two redraws of the accepted entries; the refused ones add none.
  EXPECT_EQ(this->Redraws, 2);

  // The other objects keep theirs.
  EXPECT_EQ(DisplayRange(2), (std::vector<double>{ -5.0, 75.0 }));
}

TEST_F(PropertiesPanel, RemoveScalarsShowsAnEmptyRange)
{
  this->Panel->SelectObject(0);
  ASSERT_TRUE(Checked("viewScalars"));
  Click("removeScalars");
  EXPECT_FALSE(this->Scene.GetSurface(0)->HasScalars());
  EXPECT_EQ(Text("rangeLow"), QStringLiteral("0"));
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("0"));
  // Nothing is left to remove, so the button is disabled, as "removeNormals" is below.
  EXPECT_FALSE(Find<QPushButton>("removeScalars")->isEnabled());
  EXPECT_EQ(this->Redraws, 1);
}

TEST_F(PropertiesPanel, CullingInterpolationAndNormals)
{
  this->Panel->SelectObject(1);
  Click("backfaceCulling");
  EXPECT_TRUE(Property(1)->GetBackfaceCulling());
  Click("frontfaceCulling");
  EXPECT_TRUE(Property(1)->GetFrontfaceCulling());
  // A second click switches back face culling off again; the two culling boxes are separate and
  // may both be on.
  Click("backfaceCulling");
  EXPECT_FALSE(Property(1)->GetBackfaceCulling());

  const struct
  {
    const char* Button;
    int Interpolation;
  } interpolations[] = { { "flat", VTK_FLAT }, { "phong", VTK_PHONG }, { "gouraud", VTK_GOURAUD } };
  // Gouraud is VTK's default interpolation, so it comes last, when flat and phong have moved the
  // property away from it; clicked first, it would prove little.
  for (const auto& c : interpolations)
  {
    SCOPED_TRACE(c.Button);
    Click(c.Button);
    EXPECT_EQ(Property(1)->GetInterpolation(), c.Interpolation);
    EXPECT_TRUE(Checked(c.Button));
  }

  // The removal below means something only if the sphere has normals to begin with.
  ASSERT_TRUE(this->Scene.HasNormals(1));
  Click("removeNormals");
  EXPECT_FALSE(this->Scene.HasNormals(1));
  EXPECT_FALSE(Find<QPushButton>("removeNormals")->isEnabled());
  // Three clicks on culling, three on interpolation and one on the normals.
  EXPECT_EQ(this->Redraws, 7);
}

TEST_F(PropertiesPanel, ColourComesFromTheChooser)
{
  this->Panel->SelectObject(1);
  Property(1)->SetColor(0.5, 0.25, 1.0);
  this->ChosenColor = QColor(12, 34, 255);
  Click("color");
  ASSERT_EQ(this->ColorStarts.size(), 1u);
  // The chooser opens at the colour in whole steps of 255 with fractions cut off: 0.5 gives 127
  // and 0.25, which is 63.75, gives 63.
  EXPECT_EQ(this->ColorStarts[0], QColor(127, 63, 255));
  double rgb[3];
  Property(1)->GetColor(rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 12 / 255.0);
  EXPECT_DOUBLE_EQ(rgb[1], 34 / 255.0);
  EXPECT_DOUBLE_EQ(rgb[2], 1.0);
  // ReturnByValue selects the form of pixmap() that gives a value instead of a pointer. The colour
  // has gone from bytes to fractions of 1 and back, and must come out as the same bytes, not one
  // lower.
  EXPECT_EQ(CentreColor(Find<QLabel>("swatch")->pixmap(Qt::ReturnByValue)), QColor(12, 34, 255));
  EXPECT_EQ(CentreColor(List()->item(1)->icon().pixmap(List()->iconSize())), QColor(12, 34, 255));
  EXPECT_EQ(this->Redraws, 1);

  // The chooser opens at the colour it gave; Cancel changes nothing.
  this->ChosenColor.reset();
  Click("color");
  ASSERT_EQ(this->ColorStarts.size(), 2u);
  EXPECT_EQ(this->ColorStarts[1], QColor(12, 34, 255));
  Property(1)->GetColor(rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 12 / 255.0);
  // After Cancel the colour is as before and nothing is redrawn.
  EXPECT_EQ(this->Redraws, 1);
}

TEST_F(PropertiesPanel, TransformFieldsAndReset)
{
  this->Panel->SelectObject(2);
  Type("positionX", QStringLiteral("1.5"));
  Type("orientationZ", QStringLiteral("30"));
  Type("scaleY", QStringLiteral("2"));
  double triple[3];
  Actor(2)->GetPosition(triple);
  EXPECT_EQ(std::vector<double>(triple, triple + 3), (std::vector<double>{ 1.5, 0, 0 }));
  Actor(2)->GetOrientation(triple);
  // VTK works the angles out of the rotation it holds, so 30 comes back with a rounding error;
  // position and scale are compared exactly.
  EXPECT_NEAR(triple[2], 30.0, 1e-9);
  Actor(2)->GetScale(triple);
  EXPECT_EQ(std::vector<double>(triple, triple + 3), (std::vector<double>{ 1, 2, 1 }));
  EXPECT_EQ(this->Redraws, 3);

  // A scale of 0 would flatten the object and leave its matrix without an inverse, so it is
  // refused like a text that is no number.
  Type("scaleX", QStringLiteral("0"));
  Type("positionY", QStringLiteral("up"));
  Actor(2)->GetScale(triple);
  EXPECT_EQ(triple[0], 1.0);
  EXPECT_EQ(Text("scaleX"), QStringLiteral("1"));
  EXPECT_EQ(Text("positionY"), QStringLiteral("0"));
  EXPECT_EQ(this->Redraws, 3);

  Click("resetTransform");
  Actor(2)->GetPosition(triple);
  EXPECT_EQ(std::vector<double>(triple, triple + 3), (std::vector<double>{ 0, 0, 0 }));
  Actor(2)->GetOrientation(triple);
  // This comparison takes -0 for 0, so a negative zero would go unnoticed here; the texts checked
  // further down would show it.
  EXPECT_EQ(std::vector<double>(triple, triple + 3), (std::vector<double>{ 0, 0, 0 }));
  Actor(2)->GetScale(triple);
  EXPECT_EQ(std::vector<double>(triple, triple + 3), (std::vector<double>{ 1, 1, 1 }));
  EXPECT_EQ(Text("positionX"), QStringLiteral("0"));
  // The actor gives back -0 for some of these angles.
  for (const char* field : { "orientationX", "orientationY", "orientationZ" })
  {
    EXPECT_EQ(Text(field), QStringLiteral("0")) << field;
  }
  EXPECT_EQ(Text("scaleY"), QStringLiteral("1"));
  // The reset of position, orientation and scale together is one redraw.
  EXPECT_EQ(this->Redraws, 4);
}

TEST_F(PropertiesPanel, DeletingDownToNoObjectLeavesAnEmptyDisabledPanel)
{
  std::vector<int> asked;
  // The panel only asks for the deletion; the receiver removes the object and then refreshes the
  // panel. Both happen while the click is still being handled, so the panel must stand a Refresh
  // from within its own signal.
  QObject::connect(
    this->Panel.get(), &CObjectPropertiesPanel::DeleteRequested, [this, &asked](int index) {
      asked.push_back(index);
      this->Scene.RemoveSurface(static_cast<unsigned int>(index));
      this->Panel->Refresh();
    });
  this->Panel->SelectObject(1);
  Click("delete");
  // The same position stays selected, now on the next object.
  ASSERT_EQ(List()->count(), 2);
  EXPECT_EQ(List()->item(1)->text(), QStringLiteral("2 : shifted"));
  EXPECT_EQ(this->Panel->GetSelectedObject(), 1);

  // The last object gone, the selection moves to the one before.
  Click("delete");
  EXPECT_EQ(this->Panel->GetSelectedObject(), 0);
  EXPECT_EQ(List()->item(0)->text(), QStringLiteral("1 : grid"));
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("80"));

  Click("delete");
  // The indices are positions at the time of each click: 1 was the sphere, then 1 again was
  // "shifted", which had moved up, and 0 was the grid.
  EXPECT_EQ(asked, (std::vector<int>{ 1, 1, 0 }));
  EXPECT_EQ(this->Scene.GetNumberOfObjects(), 0);
  EXPECT_EQ(List()->count(), 0);
  // With no object left, -1 stands for no selection.
  EXPECT_EQ(this->Panel->GetSelectedObject(), -1);
  EXPECT_FALSE(Find<QWidget>("properties")->isEnabled());
  // The fields are emptied, so they neither keep the deleted object's values nor show a 0 that
  // could be read as one.
  EXPECT_TRUE(Text("opacityText").isEmpty());
  EXPECT_TRUE(this->Find<QPlainTextEdit>("fileName")->toPlainText().isEmpty());

  // A new object brings the controls back.
  this->Scene.NewResultObject(Sphere(), "again");
  this->Panel->Refresh();
  EXPECT_EQ(this->Panel->GetSelectedObject(), 0);
  EXPECT_TRUE(Find<QWidget>("properties")->isEnabled());
  EXPECT_EQ(Text("opacityText"), QStringLiteral("1"));
}

TEST_F(PropertiesPanel, SynchronizeGivesEveryObjectTheChosenRange)
{
  this->Panel->SelectObject(0);
  // The chooser sees the whole scene, fills in the range and returns true for OK. The panel then
  // gives the range to the objects and redraws once.
  this->Panel->SetRangeChooser([](QWidget*, const C3DScene& scene, double range[2]) {
    EXPECT_EQ(scene.GetNumberOfObjects(), 3);
    range[0] = 1.0;
    range[1] = 5.0;
    return true;
  });
  Click("synchronizeRange");
  EXPECT_EQ(DisplayRange(0), (std::vector<double>{ 1.0, 5.0 }));
  EXPECT_EQ(DisplayRange(2), (std::vector<double>{ 1.0, 5.0 }));
  EXPECT_EQ(Text("rangeLow"), QStringLiteral("1"));
  EXPECT_EQ(Text("rangeHigh"), QStringLiteral("5"));
  EXPECT_EQ(this->Redraws, 1);

  // The range is filled in here as well, so the test shows that the panel goes by the returned
  // false and not by what the array holds.
  this->Panel->SetRangeChooser([](QWidget*, const C3DScene&, double range[2]) {
    range[0] = 7.0;
    range[1] = 9.0;
    return false;
  });
  Click("synchronizeRange");
  EXPECT_EQ(DisplayRange(0), (std::vector<double>{ 1.0, 5.0 }));
  EXPECT_EQ(this->Redraws, 1);
}

// The dialog's two global ranges over scenes of objects with a data range
// (and optionally another display range) or without scalars.
TEST(SyncronizeScalarRange, GlobalRanges)
{
  struct Object
  {
    bool Scalars;
    double First;
    double Last;
    // Without a value the display range stays as the scene sets it for a new object, which these
    // cases expect to equal the data range.
    std::optional<std::vector<double>> Display;
  };
  struct Case
  {
    const char* Name;
    std::vector<Object> Objects;
    bool Found;
    std::vector<double> Color;
    std::vector<double> Data;
  };
  // First and Last are not used for this one, because an object without scalars is made as a
  // sphere.
  const Object none{ false, 0, 0, std::nullopt };
  // The global range runs from the smallest low to the largest high. In the third case the display
  // ranges 10 to 50 and 20 to 90 give 10 to 90, while the data, 0 to 80 and -5 to 75, give -5 to
  // 80, so neither function can use the other's numbers unnoticed.
  const Case cases[] = {
    { "middle object without scalars",
      { { true, 0, 80, std::nullopt }, none, { true, -5, 75, std::nullopt } }, true, { -5, 80 },
      { -5, 80 } },
    // Leaving out an object without scalars rather than counting it as 0 to
    // 0 keeps 0 out of a range of positive values.
    { "first object without scalars", { none, { true, 5, 21, std::nullopt } }, true, { 5, 21 },
      { 5, 21 } },
    { "display ranges apart from the data",
      { { true, 0, 80, std::vector<double>{ 10, 50 } },
        { true, -5, 75, std::vector<double>{ 20, 90 } } },
      true, { 10, 90 }, { -5, 80 } },
    { "no object with scalars", { none, none }, false, { 0, 0 }, { 0, 0 } },
    { "empty scene", {}, false, { 0, 0 }, { 0, 0 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    C3DScene scene;
    scene.InitScene();
    for (const Object& object : c.Objects)
    {
      // For 5 to 21 the step is (21 - 5) / 8 = 2, and the ninth point gets 5 + 8 * 2 = 21.
      CSurfaceObject* added = scene.NewResultObject(
        object.Scalars ? Grid(object.First, (object.Last - object.First) / 8) : Sphere(), "object");
      if (object.Display)
      {
        added->SetScalarRange(object.Display->data());
      }
    }
    // Starts at -1 so that the cases with no scalars prove that 0 to 0 is written, besides false
    // being returned.
    double color[2] = { -1, -1 };
    double data[2] = { -1, -1 };
    EXPECT_EQ(CSyncronizeScalarRangeDialog::GlobalColorRange(scene, color), c.Found);
    EXPECT_EQ(CSyncronizeScalarRangeDialog::GlobalScalarRange(scene, data), c.Found);
    EXPECT_EQ(std::vector<double>(color, color + 2), c.Color);
    EXPECT_EQ(std::vector<double>(data, data + 2), c.Data);
  }
}

TEST(SyncronizeScalarRange, DialogFieldsButtonsAndOk)
{
  C3DScene scene;
  scene.InitScene();
  scene.NewResultObject(Grid(0.0, 10.0), "grid");
  scene.NewResultObject(Grid(-2.5, 1.0), "small");
  // Now the two kinds of range differ: the grid's data run from 0 to 80 but are displayed from 10
  // to 50. "small" runs from -2.5 to 5.5 in both, so it sets the low end for both buttons.
  scene.GetSurface(0)->SetScalarRange(std::vector<double>{ 10, 50 }.data());

  CSyncronizeScalarRangeDialog dialog(scene);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SyncronizeScalarRange"));
  QStringList labels;
  for (QLabel* label : dialog.findChildren<QLabel*>())
  {
    labels << label->text();
  }
  EXPECT_TRUE(labels.contains(QStringLiteral("low value:")));
  EXPECT_TRUE(labels.contains(QStringLiteral("high value:")));
  QLineEdit* low = dialog.findChild<QLineEdit*>(QStringLiteral("low"));
  QLineEdit* high = dialog.findChild<QLineEdit*>(QStringLiteral("high"));
  ASSERT_TRUE(low && high);
  // The dialog opens with 0 and 0, not with a range taken from the scene; the buttons fill that
  // in.
  EXPECT_EQ(low->text(), QStringLiteral("0"));
  EXPECT_EQ(high->text(), QStringLiteral("0"));

  // Looks a button up by its exact caption. The cast on the last return gives it the same type as
  // the first, which a lambda with a deduced return type requires.
  auto button = [&dialog](const char* text) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>())
    {
      if (candidate->text() == QString::fromLatin1(text))
      {
        return candidate;
      }
    }
    ADD_FAILURE() << "no button " << text;
    return static_cast<QPushButton*>(nullptr);
  };
  // The double spaces belong to the captions, here and in the next one; with single spaces the
  // button would not be found.
  button("Global Min/Max over Color  Ranges")->click();
  EXPECT_EQ(low->text(), QStringLiteral("-2.5"));
  EXPECT_EQ(high->text(), QStringLiteral("50"));
  button("Global  Min/Max over Scalar Ranges")->click();
  EXPECT_EQ(low->text(), QStringLiteral("-2.5"));
  EXPECT_EQ(high->text(), QStringLiteral("80"));

  // OK refuses what is not a range and keeps the dialog open.
  high->setText(QStringLiteral("lots"));
  // Calls what the OK button leads to, with "lots" as the high value. A refusal leaves the result
  // at its starting value, which is not Accepted.
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // isHidden asks about the label itself. isVisible would be false either way, because the dialog
  // is never shown in this test.
  EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("problem"))->isHidden());
  // -3 is a number but lies below the low value of -2.5, so the range would be reversed.
  high->setText(QStringLiteral("-3"));
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  high->setText(QStringLiteral("12"));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  double range[2] = { 0, 0 };
  ASSERT_TRUE(dialog.GetRange(range));
  // The low value is still the one filled in by the buttons. Both -2.5 and 12 are exact in binary,
  // so plain equality will do.
  EXPECT_EQ(range[0], -2.5);
  EXPECT_EQ(range[1], 12.0);
}
} // namespace
