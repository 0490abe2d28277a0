// Every command of the table, walked: each one either runs a registered
// operation (through its dialog, in the background) with a visible effect on
// the scene, or belongs to the shell alone. Also the dialogs' checks and
// behaviour, and the background run itself.

#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "CObjectPropertiesPanel.h"
#include "CommandTable.h"
#include "COperationForm.h"
#include "COperationRunner.h"
#include "CSurfaceObject.h"
#include "MovieCapture.h"
#include "OperationDialogs.h"
#include "OperationRegistry.h"
#include "ShellFixture.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkRenderer.h>
#include <vtkRenderWindow.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

using namespace orvane;
using namespace orvane_test_app;

namespace
{
class Commands : public ShellFixture
{
protected:
  void SetUp() override
  {
    ShellFixture::SetUp();
    this->AddObjects();
    Frame()->GetRunner().SetShowDelay(0);
  }

  void AddObjects()
  {
    // 0: a sphere with scalars and normals; 1: a slightly larger sphere
    // with the same points; 2: an open square grid; 3: a point cloud.
    Scene()->NewResultObject(Sphere(1.0, 24, true), "sphere");
    Scene()->NewResultObject(Sphere(1.1, 24, false), "sphere2");
    vtkNew<vtkPlaneSource> plane;
    plane->SetResolution(4, 4);
    plane->Update();
    Scene()->NewResultObject(plane->GetOutput(), "square");
    vtkSmartPointer<vtkPolyData> dense = Sphere(10.0, 64, false);
    vtkNew<vtkPolyData> cloud;
    cloud->SetPoints(dense->GetPoints());
    vtkNew<vtkCellArray> vertices;
    for (vtkIdType i = 0; i < dense->GetNumberOfPoints(); ++i)
    {
      vertices->InsertNextCell(1, &i);
    }
    cloud->SetVerts(vertices);
    Scene()->NewResultObject(cloud, "cloud");
    Frame()->PanelRefresh();
  }

  static vtkSmartPointer<vtkPolyData> Sphere(double radius, int resolution, bool scalars)
  {
    vtkNew<vtkSphereSource> source;
    source->SetRadius(radius);
    source->SetThetaResolution(resolution);
    source->SetPhiResolution(resolution);
    source->Update();
    auto sphere = vtkSmartPointer<vtkPolyData>::New();
    sphere->DeepCopy(source->GetOutput());
    if (scalars)
    {
      vtkNew<vtkDoubleArray> values;
      for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
      {
        values->InsertNextValue(static_cast<double>(i % 7));
      }
      sphere->GetPointData()->SetScalars(values);
    }
    return sphere;
  }

  // Each object's name and point count: enough to see a change.
  std::vector<std::pair<std::string, vtkIdType>> Objects() const
  {
    std::vector<std::pair<std::string, vtkIdType>> out;
    for (int i = 0; i < Scene()->GetNumberOfObjects(); ++i)
    {
      const CSurfaceObject* object = Scene()->GetSurface(static_cast<unsigned int>(i));
      out.emplace_back(object->GetName(), object->GetPolyData()->GetNumberOfPoints());
    }
    return out;
  }
  vtkMTimeType GeometryTime(int index) const
  {
    return Scene()->GetSurface(static_cast<unsigned int>(index))->GetPolyData()->GetMTime();
  }
};

// What a command that runs an operation is expected to do.
struct OperationCase
{
  int Command;
  const char* Operation;
  int Selected;                              ///< the panel's selection
  std::map<std::string, std::string> Fields; ///< typed into the dialog
  std::map<std::size_t, int> Inputs;         ///< chosen objects
  int Created;                               ///< objects added
  int Changed;                               ///< object whose geometry changes, or -1
};

const std::vector<OperationCase>& OperationCases()
{
  static const std::vector<OperationCase> cases = {
    { ID_CREATE_CYLINDER, "create-cylinder", 0, {}, {}, 1, -1 },
    { ID_CREATE_CUBE, "create-cube", 0, {}, {}, 1, -1 },
    { ID_CREATE_SPHERE, "create-sphere", 0, {}, {}, 1, -1 },
    { ID_CREATE_TRAPEZOID, "create-trapezoid", 0, {}, {}, 1, -1 },
    { ID_MANIPULATE_SUBDIVIDE, "subdivide", 0, {}, {}, 1, -1 },
    { ID_MANIPULATE_DECIMATE, "decimate", 0, { { "replace", "true" } }, {}, 0, 0 },
    { ID_MANIPULATE_SMOOTH, "smooth", 1, {}, {}, 1, -1 },
    { ID_PROCESS_COMPARE, "compare", 0, {}, {}, 1, -1 },
    { ID_PROCESS_ICP, "icp", 1, {}, {}, 1, -1 },
    { ID_NORMALS_CALCULATE, "normals", 1, {}, {}, 0, 1 },
    { ID_NORMALS_VISUALISE, "visualise-normals", 0, {}, {}, 1, -1 },
    { ID_NORMALS_FROM_CAMERA, "normals-from-camera", 3, {}, {}, 0, 3 },
    { ID_NORMALS_PCA, "pca-normals", 3, {}, {}, 1, -1 },
    { ID_PROCESS_FEATURE_EDGES, "feature-edges", 2, {}, {}, 1, -1 },
    { ID_PROCESS_CONNECTIVITY, "connectivity", 0, { { "mode", "largest" } }, {}, 0, 0 },
    { ID_PROCESS_CLOSE_HOLES, "close-holes", 2, {}, {}, 1, -1 },
    { ID_PROCESS_SCALAR_THRESHOLD, "threshold", 0, { { "low", "0" }, { "high", "3" } }, {}, 1, -1 },
    { ID_PROCESS_FIND_CLOSEST_POINTS, "closest-points", 0, { { "max-distance", "0.5" } }, {}, 1,
      -1 },
    { ID_PROCESS_MERGE_POINTS, "merge-points", 0, {}, {}, 1, -1 },
    { ID_PROJECTING_SURFACE_ON_SURFACE, "project", 0, { { "create-displacement-object", "true" } },
      {}, 2, -1 },
    // The surface, the aggressive surface, the cleaned points and their
    // normals.
    { ID_RECONSTRUCTION_MRF, "reconstruct", 3, { { "input-type", "0" } }, {}, 4, -1 },
    { ID_PROCESS_RANDOM_RESAMPLING, "resample", 0, { { "points", "100" } }, {}, 1, -1 },
    { ID_PROCESS_SUBSAMPLING, "subsample", 3, { { "points", "100" } }, {}, 1, -1 },
    { ID_PROCESS_CROP_BOX, "crop-box", 0, { { "min", "-2 -2 0" }, { "max", "2 2 2" } }, {}, 1, -1 },
  };
  return cases;
}

// Commands that belong to the shell: they open files, windows or change
// the view, not the scene's objects through an operation.
const std::set<int>& ShellCommands()
{
  static const std::set<int> commands = { ID_FILE_OPEN_FILE, ID_FILE_SAVE_FILE, ID_FILE_LOAD_PLANE,
    ID_FILE_SAVE_PLANE, ID_FILE_CLOSE_ALL, ID_FILE_SAVE_SCREENSHOT, ID_FILE_SAVE_LARGE_SCREENSHOT,
    ID_FILE_EXPORT_SCENE, ID_APP_EXIT, ID_EDIT_UNDO, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR,
    ID_VIEW_SCALARBAR, ID_VIEW_SURFACE_VALUES, ID_VIEW_AXES, ID_VIEW_ROTATE_CAMERA,
    ID_ANIMATE_MODES, ID_CAMERA_FRONT, ID_CAMERA_BACK, ID_CAMERA_LEFT, ID_CAMERA_RIGHT,
    ID_CAMERA_TOP, ID_CAMERA_BOTTOM, ID_CAMERA_ISOMETRIC, ID_CAMERA_SAVE, ID_CAMERA_LOAD,
    ID_OPTIONS_ACTOR_MODE, ID_OPTIONS_OBJECT_PROPERTIES, ID_OPTIONS_BACKGROUND_COLOR,
    ID_OPTIONS_GRADIENT_BACKGROUND, ID_PRESET_RAINBOW, ID_PRESET_BLUE_SKIN, ID_PRESET_GREY_BLUE,
    ID_PRESET_INVERSE_RAINBOW, ID_PRESET_DARK_GRAY_GOLDEN, ID_PRESET_HOT, ID_PRESET_BONE,
    ID_MANIPULATE_CUTPLANE, ID_MANIPULATE_MARKER_SPHERE, ID_PROCESS_FLIP_PLANE, ID_HELP_HELP,
    ID_APP_ABOUT, ID_KEY_ACTOR_MODE, ID_KEY_CAMERA_MODE, ID_KEY_E, ID_KEY_Q, ID_KEY_MIRROR,
    ID_KEY_CUT_PAINT_PICK, ID_KEY_HELP, ID_KEY_MARKER_VALUE_UP, ID_KEY_MARKER_VALUE_DOWN,
    ID_KEY_MARKER_RADIUS_UP, ID_KEY_MARKER_RADIUS_DOWN, ID_KEY_KEYPAD_PLUS, ID_KEY_RIGHT,
    ID_KEY_CTRL_KEYPAD_PLUS, ID_KEY_KEYPAD_PLUS_2, ID_KEY_RIGHT_2, ID_PROCESS_POINT_PAIRS };
  return commands;
}

// Commands without a handler: always greyed.
const std::set<int>& DisabledCommands()
{
  static const std::set<int> commands = { ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE,
    ID_PREV_PANE };
  return commands;
}

// Operations that start without a dialog of their own.
const std::map<int, std::string>& DirectOperations()
{
  static const std::map<int, std::string> commands = { { ID_PROCESS_FLIP_OBJECT, "flip" },
    { ID_PROCESS_MERGE_ALL_SETS, "merge" } };
  return commands;
}
} // namespace

TEST_F(Commands, EveryCommandOfTheTableIsAccountedFor)
{
  std::set<int> operations;
  for (const OperationCase& c : OperationCases())
  {
    operations.insert(c.Command);
  }
  // Operations that no written row reaches have rows made from the
  // registry: their label, a menu of their family, their dialog.
  std::set<std::string> reached = { "cut", "mirror", "pca-estimate" };
  for (const CCommand& command : CommandTable())
  {
    SCOPED_TRACE(command.Id);
    const bool made = command.Id >= ID_FIRST_OPERATION && command.Id <= ID_LAST_OPERATION;
    const int kinds = static_cast<int>(operations.count(command.Id)) +
      static_cast<int>(ShellCommands().count(command.Id)) +
      static_cast<int>(DisabledCommands().count(command.Id)) +
      static_cast<int>(DirectOperations().count(command.Id)) + static_cast<int>(made);
    EXPECT_EQ(kinds, 1) << "classify every command once";
    EXPECT_EQ(static_cast<bool>(command.Handler), DisabledCommands().count(command.Id) == 0);
    if (made)
    {
      const std::size_t position = static_cast<std::size_t>(command.Id - ID_FIRST_OPERATION);
      ASSERT_LT(position, Operations().size());
      const Operation& operation = Operations()[position];
      EXPECT_EQ(command.Label, operation.Label);
      EXPECT_EQ(command.MenuPath, "Process/" + operation.Family);
      reached.insert(operation.Id);
      // The command opens the operation's dialog; cancelled, it changes
      // nothing.
      Dialogs->Forms.clear();
      Dialogs->Accept = false;
      const auto before = Objects();
      ASSERT_TRUE(Frame()->RunCommand(command.Id));
      Dialogs->Accept = true;
      EXPECT_EQ(Dialogs->Forms, std::vector<std::string>{ operation.Id });
      EXPECT_EQ(Objects(), before);
    }
  }
  // Every operation of the registry is reached from the program, by a
  // command, a key (cut, mirror) or the PCA dialog's Estimate button.
  for (const OperationCase& c : OperationCases())
  {
    reached.insert(c.Operation);
  }
  for (const auto& direct : DirectOperations())
  {
    reached.insert(direct.second);
  }
  for (const Operation& operation : Operations())
  {
    EXPECT_EQ(reached.count(operation.Id), 1u) << operation.Id << " has no command";
  }
}

TEST_F(Commands, EachOperationCommandRunsItsOperationThroughItsDialog)
{
  for (const OperationCase& c : OperationCases())
  {
    SCOPED_TRACE(c.Operation);
    // Each case starts from the four fixture objects.
    Scene()->RemoveAllSurfaces();
    this->AddObjects();
    Frame()->GetPropertiesPanel()->SelectObject(c.Selected);
    Dialogs->Fields = c.Fields;
    Dialogs->Inputs = c.Inputs;
    Dialogs->Forms.clear();
    Dialogs->ValuesShown.clear();
    Messages->Messages.clear();
    const auto before = Objects();
    const vtkMTimeType changedTime = c.Changed >= 0 ? GeometryTime(c.Changed) : 0;

    ASSERT_TRUE(Frame()->RunCommand(c.Command));
    ASSERT_EQ(Dialogs->Forms, std::vector<std::string>{ c.Operation });
    EXPECT_TRUE(Dialogs->Problems.empty()) << Dialogs->Problems.front();
    ASSERT_TRUE(Frame()->WaitForOperation(120000));
    EXPECT_TRUE(Messages->Messages.empty()) << Messages->Messages.front();
    const auto after = Objects();
    EXPECT_EQ(after.size(), before.size() + static_cast<std::size_t>(c.Created));
    for (std::size_t k = before.size(); k < after.size(); ++k)
    {
      EXPECT_GT(after[k].second, 0) << after[k].first;
    }
    if (c.Changed >= 0)
    {
      EXPECT_GT(GeometryTime(c.Changed), changedTime);
    }
    if (c.Created > 0)
    {
      // The result is selected in the panel, for the next operation.
      EXPECT_EQ(
        Frame()->GetPropertiesPanel()->GetSelectedObject(), static_cast<int>(before.size()));
    }
    if (c.Command == ID_PROCESS_COMPARE || c.Command == ID_PROCESS_ICP)
    {
      // The statistics of the result follow, for ICP with its report.
      EXPECT_EQ(Dialogs->ValuesShown, std::vector<int>{ static_cast<int>(before.size()) });
      if (c.Command == ID_PROCESS_ICP)
      {
        EXPECT_EQ(Dialogs->OperationReport.rfind("Converged: ", 0), 0u) << Dialogs->OperationReport;
        for (const char* line :
          { "\nRMS distance: ", "\nOverlap: ", "\nIterations: ", "\nMatrix:\n" })
        {
          EXPECT_NE(Dialogs->OperationReport.find(line), std::string::npos) << line;
        }
      }
      else
      {
        EXPECT_EQ(Dialogs->OperationReport, "");
      }
    }
  }
}

TEST_F(Commands, SurfaceValuesShowTheOperationsReportAboveTheStatistics)
{
  const std::string report = "Converged: yes\nOverlap: 61 %\n";
  CSurfaceValuesDialog withReport(*Scene(), 1, Frame(), report);
  EXPECT_EQ(withReport.GetOperationReport().toStdString(), "Converged: yes\nOverlap: 61 %");
  CSurfaceValuesDialog plain(*Scene(), 1, Frame());
  EXPECT_EQ(plain.GetOperationReport(), QString());
  EXPECT_EQ(withReport.GetReport(), withReport.GetOperationReport() + "\n\n" + plain.GetReport());
  EXPECT_FALSE(plain.GetReport().isEmpty());
}

TEST_F(Commands, CommandsWithoutADialogAndTheShellsOwn)
{
  // Flip Object asks for the object only, and replaces it.
  Dialogs->Object = 1;
  const vtkMTimeType time = GeometryTime(1);
  ASSERT_TRUE(Frame()->RunCommand(ID_PROCESS_FLIP_OBJECT));
  ASSERT_TRUE(Frame()->WaitForOperation());
  EXPECT_GT(GeometryTime(1), time);
  ASSERT_TRUE(Frame()->RunCommand(ID_PROCESS_MERGE_ALL_SETS));
  ASSERT_TRUE(Frame()->WaitForOperation());
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 5);

  // Save File: the form, then the chooser with the object's name; the file
  // is written with the chosen options.
  Frame()->GetPropertiesPanel()->SelectObject(0);
  Dialogs->File = Path("saved.stl");
  Dialogs->Fields = { { "format", "binary" } };
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_SAVE_FILE));
  EXPECT_EQ(Dialogs->Forms.back(), "save-file");
  EXPECT_EQ(Dialogs->Requests.back().ProposedName, "sphere");
  EXPECT_EQ(Dialogs->Requests.back().DefaultExtension, std::string("vtk"));
  std::ifstream saved(Path("saved.stl"), std::ios::binary);
  std::string start(5, ' ');
  saved.read(&start[0], 5);
  EXPECT_TRUE(saved.good());
  EXPECT_NE(start, "solid") << "binary STL expected";
  // A folder that does not exist: the reason is shown.
  Dialogs->File = Path("no/such/folder/x.vtk");
  Frame()->RunCommand(ID_FILE_SAVE_FILE);
  ASSERT_FALSE(Messages->Messages.empty());
  EXPECT_EQ(Messages->Messages.back().rfind("Could not write file\n", 0), 0u);

  // Surface Values opens on the selected object.
  Frame()->GetPropertiesPanel()->SelectObject(2);
  ASSERT_TRUE(Frame()->RunCommand(ID_VIEW_SURFACE_VALUES));
  EXPECT_EQ(Dialogs->ValuesShown.back(), 2);
  EXPECT_FALSE(Dialogs->LastReport.empty());

  // Object Properties brings the panel back.
  Frame()->GetPropertiesDock()->hide();
  ASSERT_TRUE(Frame()->RunCommand(ID_OPTIONS_OBJECT_PROPERTIES));
  EXPECT_TRUE(Frame()->GetPropertiesDock()->isVisible());

  // Animate: the two spheres have the same points; the animated object is
  // made, the others hidden, and the timer runs at 16 ms.
  Dialogs->Fields = {};
  Dialogs->Inputs = { { 0, 0 }, { 1, 1 } };
  const int count = Scene()->GetNumberOfObjects();
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  EXPECT_EQ(Dialogs->Forms.back(), "animate");
  EXPECT_TRUE(Frame()->IsAnimating());
  ASSERT_EQ(Scene()->GetNumberOfObjects(), count + 1);
  EXPECT_EQ(Frame()->GetAnimatedObject(), count);
  EXPECT_FALSE(Scene()->GetActor(0)->GetVisibility());
  EXPECT_TRUE(Scene()->GetActor(static_cast<unsigned int>(count))->GetVisibility());
  EXPECT_EQ(Frame()->GetTimer()->interval(), 16);
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  EXPECT_FALSE(Frame()->IsAnimating());
}

TEST_F(Commands, DialogsCheckTheirFieldsAndFollowTheChosenObject)
{
  // A value outside its range is refused and the dialog stays open with
  // the field focused; a word is refused too.
  struct Refusal
  {
    int Command;
    const char* Field;
    const char* Text;
  };
  const std::vector<Refusal> refusals = {
    { ID_NORMALS_CALCULATE, "sharp-edge-angle", "400" },
    { ID_MANIPULATE_DECIMATE, "reduction", "90" },
    { ID_MANIPULATE_SMOOTH, "iterations", "many" },
    { ID_PROCESS_ICP, "landmarks", "0" },
  };
  for (const Refusal& r : refusals)
  {
    SCOPED_TRACE(r.Field);
    Dialogs->Problems.clear();
    Dialogs->Fields = { { r.Field, r.Text } };
    bool focused = false;
    Dialogs->Inspect = [&](COperationForm& form) {
      EXPECT_FALSE(form.TryAccept());
      focused = form.focusWidget() == form.GetControl(r.Field);
    };
    const int objects = Scene()->GetNumberOfObjects();
    Frame()->RunCommand(r.Command);
    ASSERT_TRUE(Frame()->WaitForOperation());
    ASSERT_FALSE(Dialogs->Problems.empty());
    EXPECT_TRUE(focused);
    EXPECT_EQ(Scene()->GetNumberOfObjects(), objects);
  }
  Dialogs->Fields = {};
  Dialogs->Accept = false;

  // Scalar Threshold: opened, its range is 0 to 0; choosing an object fills
  // in that object's scalar range.
  Dialogs->Inspect = [](COperationForm& form) {
    EXPECT_EQ(form.GetText("low"), "0");
    EXPECT_EQ(form.GetText("high"), "0");
    form.SetInput(0, 1);
    form.SetInput(0, 0);
    EXPECT_EQ(form.GetText("high"), "6");
  };
  Frame()->RunCommand(ID_PROCESS_SCALAR_THRESHOLD);

  // PCA normals: "use original normals" follows the chosen object; the
  // manual fields are greyed until manual parameters are chosen; Estimate
  // fills them.
  Dialogs->Inspect = [](COperationForm& form) {
    form.SetInput(0, 0);
    EXPECT_EQ(form.GetText("use-input-normals"), "true");
    form.SetInput(0, 3);
    EXPECT_EQ(form.GetText("use-input-normals"), "false");
    EXPECT_FALSE(form.IsFieldEnabled("search-radius"));
    EXPECT_TRUE(form.IsFieldEnabled("radius-factor"));
    form.SetText("manual", "true");
    EXPECT_TRUE(form.IsFieldEnabled("search-radius"));
    EXPECT_FALSE(form.IsFieldEnabled("radius-factor"));
    const std::string before = form.GetText("search-radius");
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>())
    {
      if (button->text() == "Estimate")
      {
        button->click();
      }
    }
    EXPECT_NE(form.GetText("search-radius"), before);
  };
  Frame()->RunCommand(ID_NORMALS_PCA);

  // MRF: the input type follows the chosen object (points without
  // normals); good normals clear the two cleaning boxes, approximate ones
  // tick them again.
  Dialogs->Inspect = [](COperationForm& form) {
    EXPECT_EQ(form.GetText("input-type"),
      form.GetScene().HasNormals(static_cast<unsigned int>(form.GetInputs()[0])) ? "1" : "0");
    EXPECT_EQ(form.GetText("recompute-normals"), "true");
    form.SetText("input-type", "2");
    static_cast<QAbstractButton*>(form.GetControl("input-type"))->group()->button(2)->click();
    EXPECT_EQ(form.GetText("recompute-normals"), "false");
    EXPECT_EQ(form.GetText("orient"), "false");
    static_cast<QAbstractButton*>(form.GetControl("input-type"))->group()->button(4)->click();
    EXPECT_EQ(form.GetText("orient"), "true");
  };
  Frame()->RunCommand(ID_RECONSTRUCTION_MRF);

  // ICP: the third chooser counts only for "Other surface:".
  Dialogs->Inspect = [](COperationForm& form) {
    EXPECT_EQ(form.GetText("apply-to"), "copy");
    EXPECT_EQ(form.GetInputs().size(), 2u);
    form.SetText("apply-to", "other");
    EXPECT_EQ(form.GetInputs().size(), 3u);
  };
  Frame()->RunCommand(ID_PROCESS_ICP);
  Dialogs->Inspect = nullptr;
  Dialogs->Accept = true;

  // The second chooser starts at the second object, or the first when the
  // second is the selected one.
  for (const int selected : { 0, 1, 3 })
  {
    Frame()->GetPropertiesPanel()->SelectObject(selected);
    COperationForm form(*FindOperation("compare"), *Scene(), Frame()->GetSelectedObject());
    EXPECT_EQ(form.GetInputs(), (std::vector<int>{ selected, selected == 1 ? 0 : 1 }));
  }
}

namespace
{
/// Holds the threads that call Wait until Open.
class ProgressGate
{
public:
  void Wait()
  {
    std::unique_lock<std::mutex> lock(this->Lock);
    this->WasReached = true;
    this->Changed.wait(lock, [this] { return this->IsOpen; });
  }
  void Open()
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    this->IsOpen = true;
    this->Changed.notify_all();
  }
  bool Reached()
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    return this->WasReached;
  }

private:
  std::mutex Lock;
  std::condition_variable Changed;
  bool IsOpen = false;
  bool WasReached = false;
};
} // namespace

TEST_F(Commands, LongWorkRunsInTheBackgroundAndCanBeCancelled)
{
  // Reconstruction of the cloud: the window keeps answering while it runs,
  // a second operation is refused, and Cancel stops it leaving the scene
  // as it was.
  Frame()->GetPropertiesPanel()->SelectObject(3);
  const auto before = Objects();
  // The work waits at its first progress report until the test lets it go
  // on, so that the progress window is seen while it runs however fast the
  // machine is.
  auto gate = std::make_shared<ProgressGate>();
  // Opened however the test ends; the run keeps the gate for its reports.
  std::unique_ptr<ProgressGate, void (*)(ProgressGate*)> opener(
    gate.get(), [](ProgressGate* g) { g->Open(); });
  Frame()->GetRunner().SetProgressObserver([gate](const ProgressState&) { gate->Wait(); });
  ASSERT_TRUE(Frame()->StartOperation("reconstruct", { 3 }, { { "input-type", 0 } }));
  Frame()->GetRunner().SetProgressObserver(nullptr);
  EXPECT_TRUE(Frame()->GetRunner().IsBusy());
  EXPECT_FALSE(Frame()->StartOperation("decimate", { 0 }, {}));
  EXPECT_EQ(Messages->Messages.back().rfind("Please wait until ", 0), 0u);
  QTRY_VERIFY(Frame()->GetRunner().GetProgressDialog() &&
    Frame()->GetRunner().GetProgressDialog()->isVisible());
  EXPECT_TRUE(gate->Reached());
  QPushButton* cancel = Frame()->GetRunner().GetProgressDialog()->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  gate->Open();
  ASSERT_TRUE(Frame()->WaitForOperation());
  EXPECT_EQ(Objects(), before);
  QTRY_COMPARE(Frame()->GetLogPane()->text(),
    QStringLiteral("Markov Random Field Surface Reconstruction: Cancelled"));

  // The same run to the end adds its objects.
  ASSERT_TRUE(Frame()->StartOperation("reconstruct", { 3 }, { { "input-type", 0 } }));
  ASSERT_TRUE(Frame()->WaitForOperation(120000));
  EXPECT_EQ(Objects().size(), before.size() + 4);
}

TEST_F(Commands, CameraPicturesAndExportThroughTheCommands)
{
  vtkCamera* camera = Scene()->GetRenderer()->GetActiveCamera();
  const struct
  {
    int Command;
    double Direction[3];
  } presets[] = { { ID_CAMERA_FRONT, { 0, 0, -1 } }, { ID_CAMERA_BACK, { 0, 0, 1 } },
    { ID_CAMERA_LEFT, { 1, 0, 0 } }, { ID_CAMERA_RIGHT, { -1, 0, 0 } },
    { ID_CAMERA_TOP, { 0, -1, 0 } }, { ID_CAMERA_BOTTOM, { 0, 1, 0 } } };
  for (const auto& p : presets)
  {
    ASSERT_TRUE(Frame()->RunCommand(p.Command));
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_NEAR(camera->GetDirectionOfProjection()[i], p.Direction[i], 1e-9) << p.Command;
    }
  }

  // Camera file: saved, the view changed, loaded back without a reset.
  Dialogs->File = Path("view.ovc");
  ASSERT_TRUE(Frame()->RunCommand(ID_CAMERA_SAVE));
  EXPECT_EQ(Dialogs->Requests.back().DefaultExtension, std::string("ovc"));
  double saved[3];
  camera->GetPosition(saved);
  Frame()->RunCommand(ID_CAMERA_ISOMETRIC);
  ASSERT_TRUE(Frame()->RunCommand(ID_CAMERA_LOAD));
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(camera->GetPosition()[i], saved[i], 1e-5 * (1 + std::abs(saved[i])));
  }
  std::ofstream(Path("short.ovc")) << "1 2 3";
  Dialogs->File = Path("short.ovc");
  Frame()->RunCommand(ID_CAMERA_LOAD);
  ASSERT_FALSE(Messages->Messages.empty());
  EXPECT_EQ(Messages->Messages.back().rfind("Could not load file\n", 0), 0u);

  // Pictures: the window's size, or larger; an unknown extension writes
  // nothing and says so.
  Dialogs->File = Path("shot.png");
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_SAVE_SCREENSHOT));
  EXPECT_EQ(Dialogs->Requests.back().DefaultExtension, std::string("jpg"));
  const QImage shot(QString::fromStdString(Path("shot.png")));
  const int* size = View()->GetRenderWindow()->GetSize();
  EXPECT_EQ(shot.width(), size[0]);
  EXPECT_EQ(shot.height(), size[1]);
  Dialogs->Fields = { { "magnification", "2" }, { "transparent", "true" } };
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_SAVE_LARGE_SCREENSHOT));
  const QImage large(QString::fromStdString(Path("shot.png")));
  EXPECT_EQ(large.width(), 2 * size[0]);
  EXPECT_TRUE(large.hasAlphaChannel());
  Dialogs->Fields = {};
  Dialogs->File = Path("shot.gif");
  Messages->Messages.clear();
  Frame()->RunCommand(ID_FILE_SAVE_SCREENSHOT);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("shot.gif"))));
  ASSERT_FALSE(Messages->Messages.empty());
  EXPECT_EQ(Messages->Messages.back().rfind("Could not write file\n", 0), 0u);

  // Export: OBJ with its material file.
  Dialogs->File = Path("scene.obj");
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_EXPORT_SCENE));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("scene.mtl"))));
  Dialogs->File = Path("scene.abc");
  Frame()->RunCommand(ID_FILE_EXPORT_SCENE);
  EXPECT_EQ(Messages->Messages.back().rfind("Could not export scene to file\n", 0), 0u);
}

namespace
{
// Frame count, codec and size of a movie as ffprobe reads it.
std::string Probe(const std::string& path)
{
  std::string text;
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
    path + "'";
  if (FILE* pipe = ::popen(command.c_str(), "r"))
  {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe))
    {
      text += buffer;
    }
    ::pclose(pipe);
  }
  return text;
}
} // namespace

TEST_F(Commands, AnimationCapturesOneCycleToAMovie)
{
  // Two spheres with the same points: source and displacements.
  const int* size = View()->GetRenderWindow()->GetSize();
  const std::string expectedSize = std::to_string(size[0]) + "," + std::to_string(size[1]);
  Dialogs->Inputs = { { 0, 0 }, { 1, 1 } };
  Dialogs->Fields = { { "create-movie", "true" }, { "steps-per-cycle", "6" } };

  // Numbered pictures, from 00000001, for one cycle; then it stops.
  Dialogs->File = Path("frames.bmp");
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  EXPECT_EQ(Dialogs->Requests.back().DefaultExtension, std::string("avi"));
  EXPECT_TRUE(Frame()->IsRecording());
  EXPECT_EQ(Frame()->GetTimer()->interval(), 100);
  QTRY_VERIFY_WITH_TIMEOUT(!Frame()->IsAnimating(), 20000);
  EXPECT_FALSE(Frame()->IsRecording());
  int pictures = 0;
  while (QFile::exists(QString::fromStdString(
    Path(("frames0000000" + std::to_string(pictures + 1) + ".bmp").c_str()))))
  {
    ++pictures;
  }
  EXPECT_GE(pictures, 5);
  EXPECT_LE(pictures, 6);

  // The same cycle as an AVI movie.
  Dialogs->File = Path("cycle.avi");
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  QTRY_VERIFY_WITH_TIMEOUT(!Frame()->IsAnimating(), 20000);
  EXPECT_EQ(
    Probe(Path("cycle.avi")), "mjpeg," + expectedSize + "," + std::to_string(pictures) + "\n");

  // Stopped during capture: a playable movie of the frames so far.
  Dialogs->Fields["steps-per-cycle"] = "600";
  Dialogs->File = Path("stopped.avi");
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  QTRY_VERIFY_WITH_TIMEOUT(
    Frame()->GetCapture() && Frame()->GetCapture()->GetNumberOfFrames() >= 3, 20000);
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  EXPECT_FALSE(Frame()->IsAnimating());
  EXPECT_FALSE(Frame()->IsRecording());
  const std::string stopped = Probe(Path("stopped.avi"));
  EXPECT_EQ(stopped.rfind("mjpeg," + expectedSize + ",", 0), 0u) << stopped;

  // The chooser cancelled: the animation runs on screen at 100 ms.
  Dialogs->File.clear();
  ASSERT_TRUE(Frame()->RunCommand(ID_ANIMATE_MODES));
  EXPECT_TRUE(Frame()->IsAnimating());
  EXPECT_FALSE(Frame()->IsRecording());
  EXPECT_EQ(Frame()->GetTimer()->interval(), 100);
  Frame()->RunCommand(ID_ANIMATE_MODES);
}
