// The command table of the main window and the handlers of its commands.
//
// Menus, toolbar, status-bar prompts and accelerators are all built from
// the rows below; CMainFrame::RunCommand checks a row's enable rule before
// its handler runs, whichever route the command came by.

#include "CommandTable.h"

#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "COperationForm.h"
#include "CPointPairPanel.h"
#include "NumberFormat.h"
#include "OperationDialogs.h"
#include "SceneView.h"
#include "ShellDialogs.h"

#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QStyle>
#include <QToolBar>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <OperationRegistry.h>
#include <SurfaceFileIO.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <string>

namespace orvane
{
namespace
{
// File chooser filter lists.
const char FilterSurfaces[] =
  "Surface Files (*.vtk,*.vtp,*.stl,*.obj)|*.vtk;*.vtp;*.stl;*.obj|VTK Files (*.vtk)|*.vtk|STL "
  "Files (*.stl)|*.stl|OBJ Files (*.obj)|*.obj|Raw X Y Z (*.dat;*.pts;*.txt)|*.dat;*.pts;*.txt|PLY "
  "files (*.ply)|*.ply|3DmD RAW files (*.3dmtxt)|*.3dmtxt|Comma Separated (*.csv)|*.csv|MeshLab "
  "XML Landmarks (*.pp)|*.pp|OFF Files (*.off)|*.off|Point Columns "
  "(*.xyz;*.xyzn;*.xyzrgb;*.pwn;*.asc)|*.xyz;*.xyzn;*.xyzrgb;*.pwn;*.asc|PCD Files "
  "(*.pcd)|*.pcd|All Files (*.*)|*.*||";
const char FilterPlaneOpen[] = "VTK Files (*.vtk)|*.vtk|All Files (*.*)|*.*||";
const char FilterPlaneSave[] = "VTK File (*.vtk)|*.vtk|All Files (*.*)|*.*||";
const char FilterSave[] =
  "VTK File (*.vtk)|*.vtk|STL File (*.stl)|*.stl|TXT File (*.txt)|*.txt|PLY File (*.ply)|*.ply|All "
  "Files (*.*)|*.*||";
const char FilterScreenshot[] = "JPEG File (*.jpg)|*.jpg|BMP File (*.bmp)|*.bmp|TIF File "
                                "(*.tif)|*.tif|PNG File (*.png)|*.png|All "
                                "Files (*.*)|*.*||";
const char FilterExport[] = "OBJ File (*.obj)|*.obj|VRML File (*.wrl)|*.wrl|Renderman File "
                            "(*.rib)|*.rib|glTF File (*.gltf)|*.gltf|All Files (*.*)|*.*||";
const char FilterCamera[] = "Orvane Camera File (*.ovc)|*.ovc|All Files (*.*)|*.*||";
const char FilterMovie[] = "AVI File (*.avi)|*.AVI|BMP File (*.bmp)|*.bmp|All Files (*.*)|*.*||";

const char NoHelpText[] =
  "The Orvane guide (README.md) was not found; it is installed in share/doc/orvane";

// Rules -------------------------------------------------------------------------

bool AnyObject(const CShellState& s)
{
  return s.NumberOfObjects >= 1;
}
bool TwoObjects(const CShellState& s)
{
  return s.NumberOfObjects >= 2;
}
bool PlaneAttached(const CShellState& s)
{
  return s.PlaneObject != -1;
}

// Handlers ----------------------------------------------------------------------

C3DScene& SceneOf(CMainFrame& frame)
{
  return *frame.GetScene();
}

// The operations of the registry that a row of the table, a key or a
// dialog's button reaches; the others get rows of their own
// (OperationRows).
std::set<std::string>& OperationsWithCommands()
{
  static std::set<std::string> reached = { "flip", "merge", "cut", "mirror", "pca-estimate" };
  return reached;
}

// Opens the dialog of a registered operation and starts it on OK.
CommandHandler Dialog(const std::string& id)
{
  OperationsWithCommands().insert(id);
  return [id](CMainFrame& frame) { frame.OperationDialog(id); };
}

// As Dialog; on success the statistics of the result follow, with the
// operation's report above them when `withReport`.
CommandHandler DialogThenValues(const std::string& id, bool withReport = false)
{
  OperationsWithCommands().insert(id);
  return [id, withReport](CMainFrame& frame) {
    CMainFrame* window = &frame;
    frame.OperationDialog(id, [window, withReport](const OperationOutcome& result) {
      if (!result.Succeeded)
      {
        return;
      }
      const std::vector<int> made = result.OutputsOf("result");
      const int shown = made.empty() ? window->GetScene()->GetNumberOfObjects() - 1 : made.front();
      window->GetDialogs().ShowSurfaceValues(
        window, *window->GetScene(), shown, withReport ? result.Report : std::string());
      window->PanelRefresh();
    });
  };
}

// Opens the point-pair panel, docked beside the view in a tab with the
// object panel (made the first time), with picking on.
void PointPairs(CMainFrame& frame)
{
  auto* dock = frame.findChild<QDockWidget*>(QStringLiteral("PointPairs"));
  if (!dock)
  {
    dock = new QDockWidget(QStringLiteral("Point Pairs"), &frame);
    dock->setObjectName(QStringLiteral("PointPairs"));
    dock->setWidget(new CPointPairPanel(frame, dock));
    frame.addDockWidget(Qt::RightDockWidgetArea, dock);
    // A tab beside the object panel, so that the list of pairs has room.
    frame.tabifyDockWidget(frame.GetPropertiesDock(), dock);
  }
  auto* panel = static_cast<CPointPairPanel*>(dock->widget());
  panel->Refresh();
  panel->SetPicking(true);
  dock->show();
  dock->raise();
}

void SaveFile(CMainFrame& frame)
{
  C3DScene& scene = *frame.GetScene();
  COperationForm form(SaveFileForm(), scene, frame.GetSelectedObject(), &frame);
  PrepareOperationForm(form);
  if (!frame.GetDialogs().EditOperation(&frame, form))
  {
    return;
  }
  const std::vector<int> inputs = form.GetInputs();
  if (inputs.empty() || inputs[0] < 0)
  {
    return;
  }
  const unsigned int index = static_cast<unsigned int>(inputs[0]);
  const ParameterValues& values = form.GetValues();
  CFileRequest request;
  request.Save = true;
  request.Filter = FilterSave;
  request.DefaultExtension = "vtk";
  request.ProposedName = scene.GetSurfaceName(index);
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  if (path.empty())
  {
    return;
  }
  std::string problem;
  WriteOptions options;
  options.ApplyTransform = std::get<bool>(values.at("apply-transform"));
  options.Binary = std::get<int>(values.at("format")) == 1;
  options.WriteNormals = std::get<bool>(values.at("write-normals"));
  options.WriteScalars = std::get<bool>(values.at("write-scalars"));
  if (!scene.WriteSurfaceFile(index, path, options, &problem))
  {
    frame.Message("Could not write file\n" + problem);
  }
  frame.PanelRefresh();
}

CommandHandler Preset(CameraPreset preset)
{
  return [preset](CMainFrame& frame) {
    ApplyCameraPreset(SceneOf(frame).GetRenderer(), preset);
    frame.Redraw();
  };
}

void SaveCamera(CMainFrame& frame)
{
  CFileRequest request;
  request.Save = true;
  request.Filter = FilterCamera;
  request.DefaultExtension = "ovc";
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  std::string problem;
  if (!path.empty() &&
    !WriteCameraFile(
      path, GetCameraRecord(SceneOf(frame).GetRenderer()->GetActiveCamera()), &problem))
  {
    frame.Message("Could not write file\n" + problem);
  }
}

void LoadCamera(CMainFrame& frame)
{
  CFileRequest request;
  request.Filter = FilterCamera;
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  if (path.empty())
  {
    return;
  }
  CameraRecord record;
  std::string problem;
  if (!ReadCameraFile(path, record, &problem))
  {
    frame.Message("Could not load file\n" + problem);
    return;
  }
  ApplyCameraRecord(SceneOf(frame).GetRenderer()->GetActiveCamera(), record);
  frame.Redraw();
}

// Writes a picture of the view to `path`; the gradient background stays out
// of a transparent one.
void WritePicture(CMainFrame& frame, const std::string& path, const ScreenshotOptions& options)
{
  C3DScene& scene = SceneOf(frame);
  const bool gradient = scene.IsGradientBackgroundVisible();
  if (options.TransparentBackground && gradient)
  {
    scene.SetGradientBackgroundVisible(false);
  }
  std::string problem;
  const bool written = WriteScreenshot(frame.GetView()->GetRenderWindow(), path, options, &problem);
  if (options.TransparentBackground && gradient)
  {
    scene.SetGradientBackgroundVisible(true);
  }
  frame.Redraw();
  if (!written)
  {
    frame.Message("Could not write file\n" + problem);
  }
}

void SaveScreenshot(CMainFrame& frame)
{
  CFileRequest request;
  request.Save = true;
  request.Filter = FilterScreenshot;
  request.DefaultExtension = "jpg";
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  if (!path.empty())
  {
    WritePicture(frame, path, ScreenshotOptions());
  }
}

void SaveLargeScreenshot(CMainFrame& frame)
{
  COperationForm form(LargeScreenshotForm(), SceneOf(frame), 0, &frame);
  if (!frame.GetDialogs().EditOperation(&frame, form))
  {
    return;
  }
  ScreenshotOptions options;
  options.Magnification = std::get<int>(form.GetValues().at("magnification"));
  options.TransparentBackground = std::get<bool>(form.GetValues().at("transparent"));
  CFileRequest request;
  request.Save = true;
  request.Filter = FilterScreenshot;
  request.DefaultExtension = "png";
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  if (!path.empty())
  {
    WritePicture(frame, path, options);
  }
}

void ExportWholeScene(CMainFrame& frame)
{
  CFileRequest request;
  request.Save = true;
  request.Filter = FilterExport;
  request.DefaultExtension = "obj";
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  std::string problem;
  if (!path.empty() && !ExportScene(frame.GetView()->GetRenderWindow(), path, &problem))
  {
    frame.Message("Could not export scene to file\n" + problem);
  }
}

void SurfaceValues(CMainFrame& frame)
{
  frame.GetDialogs().ShowSurfaceValues(
    &frame, *frame.GetScene(), frame.GetSelectedObject(), std::string());
}

// Keys that the table holds only so that they never reach the 3D view.
void ConsumeKey(CMainFrame&) {}

// The open chooser's filter: every readable extension first, then the
// formats one by one.
const char* OpenFilter()
{
  static const std::string filter = [] {
    std::string label, patterns;
    for (const std::string& extension : ReadableExtensions())
    {
      label += (label.empty() ? "*." : " *.") + extension;
      patterns += (patterns.empty() ? "*." : ";*.") + extension;
    }
    return "All readable files (" + label + ")|" + patterns + "|" + FilterSurfaces;
  }();
  return filter.c_str();
}

void OpenFile(CMainFrame& frame)
{
  CFileRequest request;
  request.Filter = OpenFilter();
  const std::vector<std::string> paths = frame.GetDialogs().ChooseFiles(&frame, request);
  for (const std::string& path : paths)
  {
    frame.ReadFile(path, "Could not read file");
  }
  if (!paths.empty())
  {
    frame.Redraw();
  }
}

void LoadPlane(CMainFrame& frame)
{
  CFileRequest request;
  request.Filter = FilterPlaneOpen;
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  if (path.empty())
  {
    return;
  }
  const OperationOutcome loaded = SceneOf(frame).LoadCutPlane(path);
  frame.Redraw();
  if (!loaded.Succeeded)
  {
    frame.Message("Could not read file\n" + loaded.Reason);
  }
}

void SavePlane(CMainFrame& frame)
{
  CFileRequest request;
  request.Save = true;
  request.Filter = FilterPlaneSave;
  request.DefaultExtension = "vtk";
  const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
  if (path.empty())
  {
    return;
  }
  const OperationOutcome saved = SceneOf(frame).SaveCutPlane(path);
  if (!saved.Succeeded)
  {
    frame.Message("Could not write file\n" + saved.Reason);
  }
}

void CloseAll(CMainFrame& frame)
{
  // The plane and the marker sphere sit on objects that are about to go;
  // take them off first so that no rule or key acts on a stale index.
  CChildView* view = frame.GetView();
  if (view->GetPlaneObject() != -1)
  {
    view->AttachOrRemoveCutPlane(-1);
  }
  if (view->GetMarkerObject() != -1)
  {
    view->AttachOrRemoveMarkerSphere(-1);
  }
  SceneOf(frame).RemoveAllSurfaces();
  frame.ResetAfterCloseAll();
  frame.PanelRefresh();
  frame.Redraw();
}

void Exit(CMainFrame& frame)
{
  frame.close();
}

void Undo(CMainFrame& frame)
{
  frame.GetView()->UndoAttached();
  frame.Redraw();
  frame.PanelRefresh();
}

void ToggleToolBar(CMainFrame& frame)
{
  frame.GetToolBar()->setVisible(frame.GetToolBar()->isHidden());
}

void ToggleStatusBar(CMainFrame& frame)
{
  frame.statusBar()->setVisible(frame.statusBar()->isHidden());
}

void ToggleScalarBar(CMainFrame& frame)
{
  SceneOf(frame).SetScalarBarVisible(!SceneOf(frame).IsScalarBarVisible());
  frame.Redraw();
}

void ToggleAxes(CMainFrame& frame)
{
  SceneOf(frame).SetAxesVisible(!SceneOf(frame).IsAxesVisible());
  frame.Redraw();
}

void ToggleRotation(CMainFrame& frame)
{
  frame.SetRotating(!frame.IsRotating());
  if (frame.IsRotating())
  {
    frame.StartTimer(33);
  }
}

void AnimateModes(CMainFrame& frame)
{
  if (frame.IsAnimating())
  {
    // A movie being captured ends with the frames so far.
    frame.StopAnimation();
    return;
  }
  C3DScene& scene = *frame.GetScene();
  COperationForm form(AnimateModeForm(), scene, frame.GetSelectedObject(), &frame);
  if (!frame.GetDialogs().EditOperation(&frame, form))
  {
    return;
  }
  const std::vector<int> objects = form.GetInputs();
  const ParameterValues& values = form.GetValues();
  CAnimationFunctions& driver = frame.GetAnimationDriver();
  driver.SetAmplitude(std::get<double>(values.at("amplitude")));
  driver.Init(static_cast<int>(std::get<double>(values.at("steps-per-cycle"))));
  driver.SetMode(std::get<int>(values.at("behaviour")));
  // The first step makes the animated object.
  unsigned int animated = 10000000;
  const OperationOutcome started = scene.AnimateStep(static_cast<unsigned int>(objects.at(0)),
    static_cast<unsigned int>(objects.at(1)), animated, 0.0);
  if (!started.Succeeded)
  {
    frame.Message(started.Reason);
    frame.PanelRefresh();
    frame.Redraw();
    return;
  }
  frame.SetAnimationObjects(objects.at(0), objects.at(1), static_cast<int>(animated));
  if (std::get<bool>(values.at("hide-others")))
  {
    for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
    {
      scene.GetActor(static_cast<unsigned int>(i))->SetVisibility(i == static_cast<int>(animated));
    }
  }
  int period = 16;
  if (std::get<bool>(values.at("create-movie")))
  {
    // Frames are captured at 100 ms; without a file the animation runs
    // on screen at that pace.
    period = 100;
    CFileRequest request;
    request.Save = true;
    request.Filter = FilterMovie;
    request.DefaultExtension = "avi";
    const std::string path = frame.GetDialogs().ChooseFile(&frame, request);
    // Without a file (or with one that is no movie's) the animation runs
    // on screen at the capture's pace.
    if (!path.empty())
    {
      frame.StartCapture(path);
    }
  }
  frame.StartTimer(period);
  frame.SetAnimating(true);
  frame.PanelRefresh();
  frame.Redraw();
}

void ToggleActorMode(CMainFrame& frame)
{
  frame.GetView()->SetActorMode(!frame.GetView()->GetActorMode());
}

void BackgroundColor(CMainFrame& frame)
{
  int rgb[3];
  if (!frame.GetDialogs().ChooseColor(&frame, rgb))
  {
    return;
  }
  SceneOf(frame).GetRenderer()->SetBackground(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
  frame.Redraw();
}

void ToggleGradientBackground(CMainFrame& frame)
{
  SceneOf(frame).SetGradientBackgroundVisible(!SceneOf(frame).IsGradientBackgroundVisible());
  frame.Redraw();
}

CommandHandler ColorPreset(int preset)
{
  return [preset](CMainFrame& frame) {
    frame.SetColorPreset(preset);
    SceneOf(frame).ApplyColorPreset(preset);
    frame.Redraw();
  };
}

CommandRule PresetTicked(int preset)
{
  return [preset](const CShellState& s) { return s.ColorPreset == preset; };
}

void CutPlane(CMainFrame& frame)
{
  CChildView* view = frame.GetView();
  if (view->GetPlaneObject() == -1)
  {
    const int index = frame.GetDialogs().ChooseObject(&frame, SceneOf(frame));
    if (index < 0)
    {
      return;
    }
    view->AttachOrRemoveCutPlane(index);
  }
  else
  {
    view->AttachOrRemoveCutPlane(-1);
  }
  frame.Redraw();
}

void MarkerSphere(CMainFrame& frame)
{
  CChildView* view = frame.GetView();
  C3DScene& scene = SceneOf(frame);
  if (view->GetMarkerObject() != -1)
  {
    view->AttachOrRemoveMarkerSphere(-1);
  }
  else
  {
    const int index = frame.GetDialogs().ChooseObject(&frame, scene);
    if (index < 0)
    {
      return;
    }
    scene.SetScalarBarVisible(true);
    view->AttachOrRemoveMarkerSphere(index);
    scene.SetText("Marker value: " + FormatNumber(scene.GetMarkerValue()) +
        " (change with key + and -) (size change: shift and key + and -)",
      true);
  }
  frame.Redraw();
}

void FlipObject(CMainFrame& frame)
{
  const int index = frame.GetDialogs().ChooseObject(&frame, SceneOf(frame));
  if (index < 0)
  {
    return;
  }
  frame.StartOperation("flip", { index }, { { "replace", true } });
}

void MergeAllSets(CMainFrame& frame)
{
  frame.StartOperation("merge", {}, {});
}

void FlipPlane(CMainFrame& frame)
{
  const OperationOutcome flipped = SceneOf(frame).FlipCutPlane();
  if (!flipped.Succeeded)
  {
    frame.Message(flipped.Reason);
  }
  frame.Redraw();
}

void Help(CMainFrame& frame)
{
  const std::string path = frame.GetHelpFile();
  if (path.empty())
  {
    frame.Message(NoHelpText);
    return;
  }
  frame.GetDialogs().ShowHelp(&frame, path);
}

void About(CMainFrame& frame)
{
  frame.GetDialogs().ShowAbout(&frame);
}

void ActorModeOn(CMainFrame& frame)
{
  frame.GetView()->SetActorMode(true);
}

void CameraModeOn(CMainFrame& frame)
{
  frame.GetView()->SetActorMode(false);
}

void Mirror(CMainFrame& frame)
{
  // Without a plane the key does nothing at all.
  if (frame.GetView()->MirrorAttached())
  {
    frame.Redraw();
    frame.PanelRefresh();
  }
}

void CutPaintOrPick(CMainFrame& frame)
{
  CChildView* view = frame.GetView();
  if (!view->CutAttached() && !view->PaintAttached())
  {
    frame.GetStatusPane(1)->setText(QString::fromStdString(view->PickAtCursor()));
  }
  frame.Redraw();
  frame.PanelRefresh();
}

void MarkerValueUp(CMainFrame& frame)
{
  SceneOf(frame).SetMarkerValue(SceneOf(frame).GetMarkerValue() + 1);
  frame.ShowMarkerText();
  frame.Redraw();
}

void MarkerValueDown(CMainFrame& frame)
{
  const double value = std::trunc(SceneOf(frame).GetMarkerValue());
  if (value > 0)
  {
    SceneOf(frame).SetMarkerValue(value - 1);
  }
  frame.ShowMarkerText();
  frame.Redraw();
}

void MarkerRadiusScale(CMainFrame& frame, double factor)
{
  SceneOf(frame).SetMarkerRadius(SceneOf(frame).GetMarkerRadius() * factor);
  frame.ShowMarkerText();
  frame.Redraw();
}

CKeyStroke Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
  return CKeyStroke{ key, modifiers };
}

const Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers Alt = Qt::AltModifier;

std::vector<CCommand> FixedRows();

// Rows for the operations of the registry that no row of the table reaches,
// under "Process/" and their family, numbered from ID_FIRST_OPERATION in
// registry order; each opens the operation's dialog.
std::vector<CCommand> OperationRows()
{
  // The rows keep pointers to their texts.
  static std::deque<std::string> texts;
  std::vector<CCommand> rows;
  int next = ID_FIRST_OPERATION;
  for (const Operation& operation : Operations())
  {
    ++next;
    if (OperationsWithCommands().count(operation.Id) || next - 1 > ID_LAST_OPERATION)
    {
      continue;
    }
    std::size_t objects = 0;
    for (const InputDeclaration& input : operation.Inputs)
    {
      objects += input.Optional ? 0 : 1;
    }
    texts.push_back(operation.Label);
    const char* label = texts.back().c_str();
    texts.push_back("Process/" + operation.Family);
    const char* menu = texts.back().c_str();
    texts.push_back(operation.Help);
    CCommand row{ next - 1, label, menu, {},
      objects == 0     ? CommandRule()
        : objects == 1 ? CommandRule(AnyObject)
                       : CommandRule(TwoObjects),
      nullptr, Dialog(operation.Id) };
    row.Prompt = texts.back().c_str();
    rows.push_back(std::move(row));
  }
  return rows;
}
} // namespace

const std::vector<CCommand>& CommandTable()
{
  static const std::vector<CCommand> table = [] {
    std::vector<CCommand> rows = FixedRows();
    std::vector<CCommand> generated = OperationRows();
    const auto help = std::find_if(
      rows.begin(), rows.end(), [](const CCommand& row) { return row.Id == ID_HELP_HELP; });
    rows.insert(help, generated.begin(), generated.end());
    return rows;
  }();
  return table;
}

namespace
{
// The rows written out here, in menu order; key-only commands come last.
std::vector<CCommand> FixedRows()
{
  // clang-format off
  const std::vector<CCommand> table = {
    // Id, label, menu, keys, enabled, ticked, handler, prompt, separator before
    { ID_FILE_OPEN_FILE, "Open File\tCtrl+O", "&File", { Key(Qt::Key_O, Ctrl) }, nullptr, nullptr, OpenFile },
    { ID_FILE_SAVE_FILE, "Save File\tCtrl+S", "&File", { Key(Qt::Key_S, Ctrl) }, AnyObject, nullptr, SaveFile },
    { ID_FILE_LOAD_PLANE, "Load Plane", "&File", {}, PlaneAttached, nullptr, LoadPlane },
    { ID_FILE_SAVE_PLANE, "Save Plane", "&File", {}, PlaneAttached, nullptr, SavePlane },
    { ID_FILE_CLOSE_ALL, "Close All", "&File", {}, AnyObject, nullptr, CloseAll },
    { ID_FILE_SAVE_SCREENSHOT, "Save Screenshot", "&File", {}, nullptr, nullptr, SaveScreenshot,
      "Save a screen shot to a file" },
    { ID_FILE_SAVE_LARGE_SCREENSHOT, "Save Large Screenshot...", "&File", {}, nullptr, nullptr,
      SaveLargeScreenshot, "Save a picture of the view larger than the window" },
    { ID_FILE_EXPORT_SCENE, "Export Scene", "&File", {}, AnyObject, nullptr, ExportWholeScene,
      "Export whole scene to a file" },
    { ID_APP_EXIT, "E&xit", "&File", {}, nullptr, nullptr, Exit, "Quit the application" },

    { ID_EDIT_UNDO, "&Undo\tCtrl+Z", "&Edit", { Key(Qt::Key_Z, Ctrl), Key(Qt::Key_Backspace, Alt) },
      [](const CShellState& s) { return s.PlaneObject != -1 && s.PlaneObjectCanUndo; }, nullptr,
      Undo, "Undo the last action" },
    { ID_EDIT_CUT, "Cu&t\tCtrl+X", "&Edit", { Key(Qt::Key_X, Ctrl), Key(Qt::Key_Delete, Shift) },
      nullptr, nullptr, nullptr, "Cut the selection and put it on the Clipboard", true },
    { ID_EDIT_COPY, "&Copy\tCtrl+C", "&Edit", { Key(Qt::Key_C, Ctrl), Key(Qt::Key_Insert, Ctrl) },
      nullptr, nullptr, nullptr, "Copy the selection and put it on the Clipboard" },
    { ID_EDIT_PASTE, "&Paste\tCtrl+V", "&Edit", { Key(Qt::Key_V, Ctrl), Key(Qt::Key_Insert, Shift) },
      nullptr, nullptr, nullptr, "Insert Clipboard contents" },
    { ID_CREATE_CYLINDER, "Cylinder", "&Edit/Create", {}, nullptr, nullptr, Dialog("create-cylinder") },
    { ID_CREATE_CUBE, "Cube", "&Edit/Create", {}, nullptr, nullptr, Dialog("create-cube") },
    { ID_CREATE_SPHERE, "Sphere", "&Edit/Create", {}, nullptr, nullptr, Dialog("create-sphere") },
    { ID_CREATE_TRAPEZOID, "Trapezoid", "&Edit/Create", {}, nullptr, nullptr, Dialog("create-trapezoid") },
    { ID_MANIPULATE_SUBDIVIDE, "Subdivide", "&Edit/Manipulate", {}, AnyObject, nullptr, Dialog("subdivide") },
    { ID_MANIPULATE_DECIMATE, "Decimate", "&Edit/Manipulate", {}, AnyObject, nullptr, Dialog("decimate") },
    { ID_MANIPULATE_SMOOTH, "Smooth", "&Edit/Manipulate", {}, AnyObject, nullptr, Dialog("smooth") },

    { ID_VIEW_TOOLBAR, "&Toolbar", "&View", {}, nullptr,
      [](const CShellState& s) { return s.ToolBarVisible; }, ToggleToolBar, "Show or hide the toolbar" },
    { ID_VIEW_STATUS_BAR, "&Status Bar", "&View", {}, nullptr,
      [](const CShellState& s) { return s.StatusBarVisible; }, ToggleStatusBar,
      "Show or hide the status bar" },
    { ID_VIEW_SCALARBAR, "Scalarbar", "&View", {}, nullptr,
      [](const CShellState& s) { return s.ScalarBarVisible; }, ToggleScalarBar },
    { ID_VIEW_SURFACE_VALUES, "Surface Values", "&View", {}, AnyObject, nullptr, SurfaceValues },
    { ID_VIEW_AXES, "Axes", "&View", {}, nullptr,
      [](const CShellState& s) { return s.AxesVisible; }, ToggleAxes },
    { ID_VIEW_ROTATE_CAMERA, "Rotate Camera", "&View", {}, nullptr,
      [](const CShellState& s) { return s.Rotating; }, ToggleRotation },
    { ID_ANIMATE_MODES, "modes", "&View/Animate", {}, TwoObjects,
      [](const CShellState& s) { return s.Animating; }, AnimateModes },
    { ID_CAMERA_FRONT, "Front", "&View/Camera", {}, nullptr, nullptr, Preset(CameraPreset::Front) },
    { ID_CAMERA_BACK, "Back", "&View/Camera", {}, nullptr, nullptr, Preset(CameraPreset::Back) },
    { ID_CAMERA_LEFT, "Left", "&View/Camera", {}, nullptr, nullptr, Preset(CameraPreset::Left) },
    { ID_CAMERA_RIGHT, "Right", "&View/Camera", {}, nullptr, nullptr, Preset(CameraPreset::Right) },
    { ID_CAMERA_TOP, "Top", "&View/Camera", {}, nullptr, nullptr, Preset(CameraPreset::Top) },
    { ID_CAMERA_BOTTOM, "Bottom", "&View/Camera", {}, nullptr, nullptr, Preset(CameraPreset::Bottom) },
    { ID_CAMERA_ISOMETRIC, "Isometric", "&View/Camera", {}, nullptr, nullptr,
      Preset(CameraPreset::Isometric) },
    { ID_CAMERA_SAVE, "Save", "&View/Camera", {}, nullptr, nullptr, SaveCamera },
    { ID_CAMERA_LOAD, "Load", "&View/Camera", {}, nullptr, nullptr, LoadCamera },

    { ID_OPTIONS_ACTOR_MODE, "Actor Trackball Mode", "Options", {}, nullptr,
      [](const CShellState& s) { return s.ActorMode; }, ToggleActorMode },
    { ID_OPTIONS_OBJECT_PROPERTIES, "Object Properties", "Options", {}, AnyObject, nullptr,
      [](CMainFrame& frame) { frame.ShowPropertiesPanel(); } },
    { ID_OPTIONS_BACKGROUND_COLOR, "Background Color", "Options", {}, nullptr, nullptr, BackgroundColor },
    { ID_OPTIONS_GRADIENT_BACKGROUND, "Gradient Background", "Options", {}, nullptr,
      [](const CShellState& s) { return s.GradientBackgroundVisible; }, ToggleGradientBackground },
    { ID_PRESET_RAINBOW, "Rainbow", "Options/Scalabar", {}, nullptr, PresetTicked(0), ColorPreset(0) },
    { ID_PRESET_BLUE_SKIN, "Blue-Skin", "Options/Scalabar", {}, nullptr, PresetTicked(1), ColorPreset(1) },
    { ID_PRESET_GREY_BLUE, "Grey-Blue", "Options/Scalabar", {}, nullptr, PresetTicked(2), ColorPreset(2) },
    { ID_PRESET_INVERSE_RAINBOW, "Inverse Rainbow", "Options/Scalabar", {}, nullptr, PresetTicked(3),
      ColorPreset(3) },
    { ID_PRESET_DARK_GRAY_GOLDEN, "Dark Gray-Golden", "Options/Scalabar", {}, nullptr, PresetTicked(4),
      ColorPreset(4) },
    { ID_PRESET_HOT, "Hot", "Options/Scalabar", {}, nullptr, PresetTicked(5), ColorPreset(5) },
    { ID_PRESET_BONE, "Bone", "Options/Scalabar", {}, nullptr, PresetTicked(6), ColorPreset(6) },

    { ID_MANIPULATE_CUTPLANE, "Cutplane", "Manipulate", {},
      [](const CShellState& s) { return s.NumberOfObjects >= 1 && s.MarkerObject == -1; },
      PlaneAttached, CutPlane },
    { ID_MANIPULATE_MARKER_SPHERE, "Marker Sphere", "Manipulate", {},
      [](const CShellState& s) { return s.NumberOfObjects >= 1 && s.PlaneObject == -1; },
      [](const CShellState& s) { return s.MarkerObject != -1; }, MarkerSphere },

    { ID_PROCESS_COMPARE, "Compare", "Process", {}, TwoObjects, nullptr, DialogThenValues("compare") },
    { ID_PROCESS_ICP, "ICP", "Process", {}, TwoObjects, nullptr, DialogThenValues("icp", true) },
    { ID_PROCESS_POINT_PAIRS, "Align by Point Pairs...", "Process", {}, TwoObjects, nullptr,
      PointPairs, "Align an object onto another by corresponding points picked on both" },
    { ID_PROCESS_FLIP_OBJECT, "Flip Object", "Process", {}, AnyObject, nullptr, FlipObject },
    { ID_PROCESS_FLIP_PLANE, "Flip plane", "Process", {}, PlaneAttached, nullptr, FlipPlane },
    { ID_NORMALS_CALCULATE, "Calculate", "Process/Normals", {}, AnyObject, nullptr, Dialog("normals") },
    { ID_NORMALS_VISUALISE, "Visualise", "Process/Normals", {}, AnyObject, nullptr, Dialog("visualise-normals") },
    { ID_NORMALS_FROM_CAMERA, "Create from Camera", "Process/Normals", {}, AnyObject, nullptr,
      Dialog("normals-from-camera"), "Create normals that points toward the camera" },
    { ID_NORMALS_PCA, "PCA normals", "Process/Normals", {}, AnyObject, nullptr, Dialog("pca-normals") },
    { ID_PROCESS_FEATURE_EDGES, "Calculate Feature Edges", "Process", {}, AnyObject, nullptr,
      Dialog("feature-edges") },
    { ID_PROCESS_CONNECTIVITY, "Connectivity", "Process", {}, AnyObject, nullptr, Dialog("connectivity"),
      "Extract the connected components of a surface" },
    { ID_PROCESS_CLOSE_HOLES, "Close Holes", "Process", {}, AnyObject, nullptr, Dialog("close-holes") },
    { ID_PROCESS_SCALAR_THRESHOLD, "Scalar Threshold", "Process", {}, AnyObject, nullptr,
      Dialog("threshold") },
    { ID_PROCESS_FIND_CLOSEST_POINTS, "Find Closest Points", "Process", {}, TwoObjects, nullptr,
      Dialog("closest-points") },
    { ID_PROCESS_MERGE_POINTS, "Merge Points", "Process", {}, AnyObject, nullptr, Dialog("merge-points") },
    { ID_PROJECTING_SURFACE_ON_SURFACE, "Surface on Surface", "Process/Projecting", {}, TwoObjects,
      nullptr, Dialog("project") },
    { ID_RECONSTRUCTION_MRF, "MRF", "Process/Surface Reconstruction", {}, AnyObject, nullptr,
      Dialog("reconstruct") },
    { ID_PROCESS_RANDOM_RESAMPLING, "Random Point Resampling", "Process", {}, AnyObject, nullptr,
      Dialog("resample") },
    { ID_PROCESS_SUBSAMPLING, "Point Cloud Subsampling", "Process", {}, AnyObject, nullptr,
      Dialog("subsample") },
    { ID_PROCESS_MERGE_ALL_SETS, "Merge all sets", "Process", {}, AnyObject, nullptr, MergeAllSets },
    { ID_PROCESS_CROP_BOX, "Crop by Box", "Process", {}, AnyObject, nullptr, Dialog("crop-box"),
      "Keep the part of an object inside (or outside) a box" },

    { ID_HELP_HELP, "Help", "&Help", {}, nullptr, nullptr, Help },
    { ID_APP_ABOUT, "&About Orvane...", "&Help", {}, nullptr, nullptr, About,
      "Display program information, version number and copyright" },

    // Commands that only keys reach.
    { ID_KEY_ACTOR_MODE, nullptr, nullptr, { Key(Qt::Key_A) }, nullptr, nullptr, ActorModeOn },
    { ID_KEY_CAMERA_MODE, nullptr, nullptr, { Key(Qt::Key_C) }, nullptr, nullptr, CameraModeOn },
    { ID_KEY_E, nullptr, nullptr, { Key(Qt::Key_E) }, nullptr, nullptr, ConsumeKey },
    { ID_KEY_Q, nullptr, nullptr, { Key(Qt::Key_Q) }, nullptr, nullptr, ConsumeKey },
    { ID_KEY_MIRROR, nullptr, nullptr, { Key(Qt::Key_M) }, nullptr, nullptr, Mirror },
    { ID_KEY_CUT_PAINT_PICK, nullptr, nullptr, { Key(Qt::Key_Space) }, nullptr, nullptr, CutPaintOrPick },
    { ID_KEY_HELP, nullptr, nullptr, { Key(Qt::Key_F1) }, nullptr, nullptr, Help },
    { ID_KEY_MARKER_VALUE_UP, nullptr, nullptr, { Key(MainPlusKey) }, nullptr, nullptr, MarkerValueUp },
    { ID_KEY_MARKER_VALUE_DOWN, nullptr, nullptr, { Key(MainMinusKey) }, nullptr, nullptr, MarkerValueDown },
    { ID_KEY_MARKER_RADIUS_UP, nullptr, nullptr, { Key(MainPlusKey, Shift) }, nullptr, nullptr,
      [](CMainFrame& frame) { MarkerRadiusScale(frame, 1.1); } },
    { ID_KEY_MARKER_RADIUS_DOWN, nullptr, nullptr, { Key(MainMinusKey, Shift) }, nullptr, nullptr,
      [](CMainFrame& frame) { MarkerRadiusScale(frame, 0.9); } },
    { ID_KEY_KEYPAD_PLUS, nullptr, nullptr, { Key(KeypadPlusKey) }, nullptr, nullptr, ConsumeKey },
    { ID_KEY_RIGHT, nullptr, nullptr, { Key(Qt::Key_Right) }, nullptr, nullptr, ConsumeKey },
    { ID_KEY_CTRL_KEYPAD_PLUS, nullptr, nullptr, { Key(KeypadPlusKey, Ctrl) }, nullptr, nullptr, ConsumeKey },
    // Behind the first keypad-plus and Right-arrow rows: never reached.
    { ID_KEY_KEYPAD_PLUS_2, nullptr, nullptr, { Key(KeypadPlusKey) }, nullptr, nullptr, ConsumeKey },
    { ID_KEY_RIGHT_2, nullptr, nullptr, { Key(Qt::Key_Right) }, nullptr, nullptr, ConsumeKey },
    // Pane switching has no handler here; the keys are still taken.
    { ID_NEXT_PANE, nullptr, nullptr, { Key(Qt::Key_F6) }, nullptr, nullptr, nullptr },
    { ID_PREV_PANE, nullptr, nullptr, { Key(Qt::Key_F6, Shift) }, nullptr, nullptr, nullptr },
  };
  // clang-format on
  return table;
}
} // namespace

const CCommand* FindCommand(int id)
{
  for (const CCommand& command : CommandTable())
  {
    if (command.Id == id)
    {
      return &command;
    }
  }
  return nullptr;
}

CKeyStroke AcceleratorKey(const QKeyEvent& event)
{
  const Qt::KeyboardModifiers modifiers =
    event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  int key = event.key();
  switch (key)
  {
    case Qt::Key_Plus:
      key = keypad ? static_cast<int>(KeypadPlusKey) : static_cast<int>(MainPlusKey);
      break;
    case Qt::Key_Equal:
      key = MainPlusKey;
      break;
    case Qt::Key_Minus:
      // Keypad minus is a key of its own that the table does not hold.
      key = keypad ? static_cast<int>(Qt::Key_unknown) : static_cast<int>(MainMinusKey);
      break;
    case Qt::Key_Underscore:
      key = MainMinusKey;
      break;
    default:
      break;
  }
  return CKeyStroke{ key, modifiers };
}

int FindAccelerator(const QKeyEvent& event)
{
  const CKeyStroke stroke = AcceleratorKey(event);
  for (const CCommand& command : CommandTable())
  {
    for (const CKeyStroke& key : command.Keys)
    {
      if (key.Key == stroke.Key && key.Modifiers == stroke.Modifiers)
      {
        return command.Id;
      }
    }
  }
  return 0;
}

const std::vector<CToolbarButton>& ToolbarButtons()
{
  static const std::vector<CToolbarButton> buttons = {
    { ID_FILE_OPEN_FILE, "Open File", QStyle::SP_DialogOpenButton },
    { ID_FILE_SAVE_FILE, "Save File", QStyle::SP_DialogSaveButton },
    { ID_EDIT_UNDO, "Undo", QStyle::SP_ArrowBack },
    { ID_FILE_SAVE_SCREENSHOT, "Save Screenshot", ScreenshotIcon },
    { ID_HELP_HELP, "Help", HelpIcon },
  };
  return buttons;
}

QString ToQtFilter(const char* list)
{
  // "Name (shown)|*.a;*.b|...||": pairs of a name and its patterns. Qt reads
  // the patterns from the name's parentheses and wants them separated by
  // spaces, so the name's own parenthesised part is replaced.
  const QStringList parts = QString::fromLatin1(list).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
  {
    QString name = parts[i].trimmed();
    if (name.isEmpty())
    {
      break;
    }
    const int open = name.lastIndexOf(QLatin1Char('('));
    if (open > 0 && name.endsWith(QLatin1Char(')')))
    {
      name = name.left(open).trimmed();
    }
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : patterns)
    {
      // "*.*" means every file, also those without a dot.
      if (pattern == QLatin1String("*.*"))
      {
        pattern = QStringLiteral("*");
      }
    }
    filters << name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}
} // namespace orvane
