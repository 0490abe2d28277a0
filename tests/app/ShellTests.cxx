// The main window's commands, keys, view interaction and file passing. Runs
// under Xvfb with the other program tests (see CMakeLists.txt).

#include "AppStartup.h"
#include "C3DScene.h"
#include "CChildView.h"
#include "CFilePassingServer.h"
#include "CMainFrame.h"
#include "CObjectPropertiesPanel.h"
#include "CommandTable.h"
#include "COrvaneApp.h"
#include "CSurfaceObject.h"
#include "NumberFormat.h"
#include "ProgramSettings.h"
#include "ShellDialogs.h"
#include "ShellFixture.h"
#include "UserMessages.h"
#include <FilePassing.h>
#include <Log.h>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSettings>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkInteractorStyleTrackballActor.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkRenderer.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSphereSource.h>
#include <vtkTextActor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane_test_app;

namespace
{
using Shell = ShellFixture;

// Menus, toolbar and status bar --------------------------------------------------------

TEST_F(Shell, MenusToolbarAndStatusBarComeFromTheTable)
{
  QStringList titles;
  for (QAction* menu : Frame()->menuBar()->actions())
  {
    // The text keeps the & that marks a menu's Alt key in Qt, which is why the expected titles
    // carry it.
    titles << menu->text();
  }
  EXPECT_EQ(titles,
    (QStringList{ "&File", "&Edit", "&View", "Options", "Manipulate", "Process", "&Help" }));

  // The Edit menu: Undo, a separator, the clipboard items, two submenus.
  QMenu* edit = Frame()->menuBar()->actions()[1]->menu();
  QStringList items;
  for (QAction* item : edit->actions())
  {
    items << (item->isSeparator() ? QStringLiteral("-") : item->text());
  }
  // In Qt the part of a label after the tab is display text for the shortcut column. What a key
  // really does is covered by the key tests further down.
  EXPECT_EQ(items,
    (QStringList{ "&Undo\tCtrl+Z", "-", "Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V", "Create",
      "Manipulate" }));

  // Every row with a menu path is in its menu, once.
  int inMenus = 0;
  for (const CCommand& command : CommandTable())
  {
    if (command.MenuPath)
    {
      ++inMenus;
      QAction* action = Frame()->GetAction(command.Id);
      // Stops the test here, as the next check uses the pointer.
      ASSERT_NE(action, nullptr) << command.Id;
      EXPECT_EQ(action->text(), QString::fromLatin1(command.Label));
    }
  }
  // The rows written out in the table, and one for each operation made
  // from the registry.
  int generated = 0;
  for (const CCommand& command : CommandTable())
  {
    generated += command.Id >= ID_FIRST_OPERATION && command.Id <= ID_LAST_OPERATION ? 1 : 0;
  }
  // An operation row with a menu path adds one to both counts, so a new operation leaves 72 as it
  // is. Adding or removing a written-out row with a menu path changes the number.
  EXPECT_EQ(inMenus - generated, 72);

  QStringList tips;
  for (QAction* button : Frame()->GetToolBar()->actions())
  {
    tips << button->toolTip();
    EXPECT_FALSE(button->icon().isNull());
  }
  EXPECT_EQ(tips, (QStringList{ "Open File", "Save File", "Undo", "Save Screenshot", "Help" }));

  // Highlighting an item shows its prompt in pane 0; one without a prompt
  // shows "Ready".
  QLabel* prompt = Frame()->GetStatusPane(0);
  EXPECT_EQ(prompt->text(), "Ready");
  // Qt sends the status tip event to the frame as it would for a highlighted item, so no menu has
  // to be opened.
  Frame()->GetAction(ID_FILE_SAVE_SCREENSHOT)->showStatusText(Frame());
  EXPECT_EQ(prompt->text(), "Save a screen shot to a file");
  // Comes after an item that has a prompt, so it also shows that the old prompt does not stay in
  // the pane.
  Frame()->GetAction(ID_FILE_OPEN_FILE)->showStatusText(Frame());
  EXPECT_EQ(prompt->text(), "Ready");
  EXPECT_EQ(prompt->width(), 200);
}

TEST_F(Shell, QtFilterFromTheFilterList)
{
  // The input alternates label and patterns, parted by | and closed by ||. Qt wants the patterns
  // in brackets with spaces between them and ;; between filters. The pattern *.* turns into *,
  // which also matches names without a dot.
  EXPECT_EQ(ToQtFilter("Raw X Y Z (*.dat;*.pts;*.txt)|*.dat;*.pts;*.txt|All Files (*.*)|*.*||"),
    "Raw X Y Z (*.dat *.pts *.txt);;All Files (*)");
  // This label parts its patterns with a comma instead of semicolons; the result has spaces all
  // the same.
  EXPECT_EQ(ToQtFilter("Surface Files (*.vtk,*.vtp)|*.vtk;*.vtp||"), "Surface Files (*.vtk *.vtp)");
}

// Enable and tick rules ---------------------------------------------------------------------

TEST_F(Shell, EnableRulesFollowTheScene)
{
  // Commands whose rules differ between the situations below.
  const int watched[] = { ID_FILE_SAVE_FILE, ID_FILE_LOAD_PLANE, ID_FILE_SAVE_PLANE,
    ID_FILE_CLOSE_ALL, ID_FILE_EXPORT_SCENE, ID_EDIT_UNDO, ID_VIEW_SURFACE_VALUES, ID_ANIMATE_MODES,
    ID_OPTIONS_OBJECT_PROPERTIES, ID_MANIPULATE_CUTPLANE, ID_MANIPULATE_MARKER_SPHERE,
    ID_PROCESS_COMPARE, ID_PROCESS_FLIP_PLANE, ID_PROCESS_MERGE_POINTS,
    ID_PROJECTING_SURFACE_ON_SURFACE };
  // Enabled lists the watched ids that must be on. A watched id that is not listed must be off, so
  // leaving one out is a check as well.
  struct Case
  {
    const char* Name;
    int Objects;
    bool Plane, Marker;
    std::vector<int> Enabled;
  };
  // Compared with one plain object, the plane turns on Load Plane, Save Plane and Flip Plane and
  // turns off Marker Sphere, while the marker turns off Cutplane. Undo is in no list, so it is
  // checked to be off in all five situations.
  const Case cases[] = {
    { "empty scene", 0, false, false, {} },
    { "one object", 1, false, false,
      { ID_FILE_SAVE_FILE, ID_FILE_CLOSE_ALL, ID_FILE_EXPORT_SCENE, ID_VIEW_SURFACE_VALUES,
        ID_OPTIONS_OBJECT_PROPERTIES, ID_MANIPULATE_CUTPLANE, ID_MANIPULATE_MARKER_SPHERE,
        ID_PROCESS_MERGE_POINTS } },
    { "two objects", 2, false, false,
      { ID_FILE_SAVE_FILE, ID_FILE_CLOSE_ALL, ID_FILE_EXPORT_SCENE, ID_VIEW_SURFACE_VALUES,
        ID_ANIMATE_MODES, ID_OPTIONS_OBJECT_PROPERTIES, ID_MANIPULATE_CUTPLANE,
        ID_MANIPULATE_MARKER_SPHERE, ID_PROCESS_COMPARE, ID_PROCESS_MERGE_POINTS,
        ID_PROJECTING_SURFACE_ON_SURFACE } },
    // No undo copy on the plane object: Undo stays greyed.
    { "plane attached", 1, true, false,
      { ID_FILE_SAVE_FILE, ID_FILE_LOAD_PLANE, ID_FILE_SAVE_PLANE, ID_FILE_CLOSE_ALL,
        ID_FILE_EXPORT_SCENE, ID_VIEW_SURFACE_VALUES, ID_OPTIONS_OBJECT_PROPERTIES,
        ID_MANIPULATE_CUTPLANE, ID_PROCESS_FLIP_PLANE, ID_PROCESS_MERGE_POINTS } },
    { "marker attached", 1, false, true,
      { ID_FILE_SAVE_FILE, ID_FILE_CLOSE_ALL, ID_FILE_EXPORT_SCENE, ID_VIEW_SURFACE_VALUES,
        ID_OPTIONS_OBJECT_PROPERTIES, ID_MANIPULATE_MARKER_SPHERE, ID_PROCESS_MERGE_POINTS } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // The scene is emptied directly below and not by Close All, so the plane and the marker are
    // taken off by hand first. An index of -1 stands for no object.
    if (View()->GetPlaneObject() != -1)
    {
      View()->AttachOrRemoveCutPlane(-1);
    }
    if (View()->GetMarkerObject() != -1)
    {
      View()->AttachOrRemoveMarkerSphere(-1);
    }
    Scene()->RemoveAllSurfaces();
    AddSpheres(c.Objects);
    if (c.Plane)
    {
      View()->AttachOrRemoveCutPlane(0);
    }
    if (c.Marker)
    {
      View()->AttachOrRemoveMarkerSphere(0);
    }
    // The scene was changed behind the window's back, so the menu items are brought up to date
    // before their state is read.
    Frame()->UpdateCommandStates();
    for (int id : watched)
    {
      const bool expected = std::find(c.Enabled.begin(), c.Enabled.end(), id) != c.Enabled.end();
      // The rule itself and the menu item are checked apart: an item could be stale although the
      // rule is right.
      EXPECT_EQ(Frame()->IsCommandEnabled(id), expected) << "command " << id;
      EXPECT_EQ(Frame()->GetAction(id)->isEnabled(), expected) << "menu item " << id;
    }
    // Always enabled, whatever the scene; the clipboard never.
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_FILE_OPEN_FILE));
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_VIEW_AXES));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_COPY));
    EXPECT_EQ(Frame()->IsCommandTicked(ID_MANIPULATE_CUTPLANE), c.Plane);
    EXPECT_EQ(Frame()->IsCommandTicked(ID_MANIPULATE_MARKER_SPHERE), c.Marker);
  }
}

TEST_F(Shell, DisabledCommandsDoNothingByAnyRoute)
{
  // Close All on an empty scene, from the menu item and from RunCommand.
  Frame()->UpdateCommandStates();
  // Qt ignores a trigger on a disabled action, so this route depends on the update just before.
  // RunCommand has to refuse by its own check and tells so by returning false.
  Frame()->GetAction(ID_FILE_CLOSE_ALL)->trigger();
  EXPECT_FALSE(Frame()->RunCommand(ID_FILE_CLOSE_ALL));

  // Marker Sphere while the cut plane is placed: no dialog, no sphere.
  AddSpheres(1);
  Dialogs->Object = 0;
  ASSERT_TRUE(Frame()->RunCommand(ID_MANIPULATE_CUTPLANE));
  EXPECT_EQ(View()->GetPlaneObject(), 0);
  // One question came from Cutplane. The count is still 1 after Marker Sphere, which shows that
  // the refusal comes before the dialog and not after it.
  EXPECT_EQ(Dialogs->ObjectQuestions, 1);
  EXPECT_FALSE(Frame()->RunCommand(ID_MANIPULATE_MARKER_SPHERE));
  EXPECT_EQ(Dialogs->ObjectQuestions, 1);
  EXPECT_FALSE(Scene()->HasMarkerSphere());

  // Ctrl+Z and Alt+Backspace without an undo copy change nothing.
  QTest::keyClick(VTKWidget(), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(VTKWidget(), Qt::Key_Backspace, Qt::AltModifier);
  EXPECT_TRUE(Messages->Messages.empty());

  // Choosing Cutplane again takes the plane away.
  ASSERT_TRUE(Frame()->RunCommand(ID_MANIPULATE_CUTPLANE));
  // The first run of the command asked for an object and placed the plane; the second run of the
  // same command removes it.
  EXPECT_EQ(View()->GetPlaneObject(), -1);
  EXPECT_FALSE(Scene()->HasCutPlane());
}

TEST_F(Shell, TogglesAndPresetsTick)
{
  // State asks the scene, the view or the window for the real condition, so the tick on the menu
  // item is compared with something other than itself.
  struct Case
  {
    int Id;
    std::function<bool()> State;
  };
  const Case toggles[] = {
    { ID_VIEW_SCALARBAR, [this]() { return Scene()->IsScalarBarVisible(); } },
    { ID_VIEW_AXES, [this]() { return Scene()->IsAxesVisible(); } },
    { ID_OPTIONS_GRADIENT_BACKGROUND, [this]() { return Scene()->IsGradientBackgroundVisible(); } },
    { ID_OPTIONS_ACTOR_MODE, [this]() { return View()->GetActorMode(); } },
    { ID_VIEW_TOOLBAR, [this]() { return !Frame()->GetToolBar()->isHidden(); } },
    { ID_VIEW_STATUS_BAR, [this]() { return !Frame()->statusBar()->isHidden(); } },
  };
  for (const Case& c : toggles)
  {
    SCOPED_TRACE(c.Id);
    const bool before = c.State();
    // Each command is triggered twice, so both directions are checked whatever the start state is,
    // and the next case finds the window as it was.
    Frame()->GetAction(c.Id)->trigger();
    EXPECT_EQ(c.State(), !before);
    EXPECT_EQ(Frame()->GetAction(c.Id)->isChecked(), !before);
    Frame()->GetAction(c.Id)->trigger();
    EXPECT_EQ(c.State(), before);
    EXPECT_EQ(Frame()->GetAction(c.Id)->isChecked(), before);
  }

  // Presets: exactly the chosen one is ticked; Hot then Rainbow gives the
  // start table back.
  vtkLookupTable* table = Scene()->GetLookupTable();
  const double startHue = table->GetHueRange()[0];
  const int presets[] = { ID_PRESET_RAINBOW, ID_PRESET_BLUE_SKIN, ID_PRESET_GREY_BLUE,
    ID_PRESET_INVERSE_RAINBOW, ID_PRESET_DARK_GRAY_GOLDEN, ID_PRESET_HOT, ID_PRESET_BONE };
  Frame()->GetAction(ID_PRESET_HOT)->trigger();
  // Presets count from zero in the order of the list above: Hot is the sixth entry, hence 5.
  EXPECT_EQ(Frame()->GetColorPreset(), 5);
  EXPECT_EQ(table->GetHueRange()[1], 1.0 / 6.0);
  for (int id : presets)
  {
    EXPECT_EQ(Frame()->GetAction(id)->isChecked(), id == ID_PRESET_HOT) << id;
  }
  Frame()->GetAction(ID_PRESET_RAINBOW)->trigger();
  EXPECT_EQ(table->GetHueRange()[0], startHue);
  EXPECT_TRUE(Frame()->GetAction(ID_PRESET_RAINBOW)->isChecked());
  EXPECT_FALSE(Frame()->GetAction(ID_PRESET_HOT)->isChecked());
}

TEST_F(Shell, BackgroundColorFromTheChooser)
{
  // The chooser speaks in 0 to 255 and the renderer in 0 to 1: 51 / 255 = 0.2, 102 / 255 = 0.4 and
  // 153 / 255 = 0.6.
  Dialogs->Color[0] = 51;
  Dialogs->Color[1] = 102;
  Dialogs->Color[2] = 153;
  ASSERT_TRUE(Frame()->RunCommand(ID_OPTIONS_BACKGROUND_COLOR));
  double rgb[3];
  Scene()->GetRenderer()->GetBackground(rgb);
  EXPECT_NEAR(rgb[0], 0.2, 1e-12);
  EXPECT_NEAR(rgb[1], 0.4, 1e-12);
  EXPECT_NEAR(rgb[2], 0.6, 1e-12);

  // Cancelled: unchanged.
  Dialogs->ColorChosen = false;
  // The scripted chooser hands out this 255 although it reports a cancel. A command that ignored
  // the result would turn red from 0.2 to 1.0.
  Dialogs->Color[0] = 255;
  Frame()->RunCommand(ID_OPTIONS_BACKGROUND_COLOR);
  Scene()->GetRenderer()->GetBackground(rgb);
  EXPECT_NEAR(rgb[0], 0.2, 1e-12);
}

// Files ------------------------------------------------------------------------------

TEST_F(Shell, OpenFileAndClosingAll)
{
  const std::string title = Frame()->windowTitle().toStdString();
  Dialogs->File = WriteSphere("open.vtk");
  // Keys reach the view after the chooser, wherever the focus was.
  Frame()->GetPropertiesPanel()->findChild<QAbstractItemView*>()->setFocus();
  // Makes sure that the focus really starts elsewhere; otherwise the focus check after the command
  // would prove nothing.
  ASSERT_NE(Frame()->focusWidget(), VTKWidget());
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_OPEN_FILE));
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 1);
  EXPECT_FALSE(Dialogs->Requests.back().Save);
  // The Open File command leaves the title alone, unlike LoadFileAndTitle, which the later tests
  // use to change it.
  EXPECT_EQ(Frame()->windowTitle().toStdString(), title);
  EXPECT_EQ(Frame()->focusWidget(), VTKWidget());

  // The chooser offers every readable file first; Ctrl+O opens it, and it
  // takes several files at once.
  EXPECT_EQ(std::string(Dialogs->Requests.back().Filter).rfind("All readable files (", 0), 0u);
  EXPECT_NE(std::string(Dialogs->Requests.back().Filter).find("*.ply;"), std::string::npos);
  // These events are never sent to a window. They are only looked up in the key table, which gives
  // the command id.
  QKeyEvent ctrlO(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(FindAccelerator(ctrlO), ID_FILE_OPEN_FILE);
  QKeyEvent ctrlS(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(FindAccelerator(ctrlS), ID_FILE_SAVE_FILE);
  // Files takes precedence over File in the scripted chooser. Two files on top of the one already
  // read make three objects.
  Dialogs->Files = { WriteSphere("first.vtk"), WriteSphere("other.vtk") };
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_OPEN_FILE));
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 3);
  // While Files holds names the chooser returns them, and the missing file set next would never be
  // tried.
  Dialogs->Files.clear();

  Dialogs->File = Path("missing.vtk");
  Frame()->RunCommand(ID_FILE_OPEN_FILE);
  // Comparing the whole list also shows that the reads before this one gave no message.
  EXPECT_EQ(Messages->Messages,
    std::vector<std::string>{ "Could not read file\nNo such file or directory" });

  // Closing all takes the marker sphere off the object that goes.
  Frame()->RunCommand(ID_MANIPULATE_MARKER_SPHERE);
  // The scripted answer for an object is 0 by default, so the sphere goes onto the first one.
  ASSERT_EQ(View()->GetMarkerObject(), 0);
  Frame()->RunCommand(ID_FILE_CLOSE_ALL);
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 0);
  EXPECT_EQ(View()->GetMarkerObject(), -1);
  EXPECT_FALSE(Scene()->HasMarkerSphere());

  // Nothing of the closed objects stays behind: title, pick marker and
  // text, on-screen text, the colour bar's range.
  AddGrid();
  ASSERT_TRUE(Frame()->LoadFileAndTitle(WriteSphere("second.vtk")));
  // The title must have changed by now, or finding the first title again after Close All would say
  // nothing.
  ASSERT_NE(Frame()->windowTitle().toStdString(), title);
  // Space picks under the mouse cursor, so the cursor is put over the grid first. This leaves a
  // pick marker and a text in the second pane for Close All to clear.
  QTest::mouseMove(VTKWidget(), VTKWidget()->rect().center());
  QTest::keyClick(VTKWidget(), Qt::Key_Space);
  Scene()->SetText("Marker value: 1", true);
  Scene()->GetLookupTable()->SetRange(10, 40);
  Frame()->RunCommand(ID_FILE_CLOSE_ALL);
  EXPECT_EQ(Frame()->windowTitle().toStdString(), title);
  EXPECT_FALSE(Scene()->GetPickMarker()->GetVisibility());
  EXPECT_TRUE(Frame()->GetStatusPane(1)->text().isEmpty());
  EXPECT_FALSE(Scene()->GetTextActor()->GetVisibility());
  // 0 to 1 is the range a new VTK lookup table has.
  EXPECT_EQ(Scene()->GetLookupTable()->GetRange()[0], 0.0);
  EXPECT_EQ(Scene()->GetLookupTable()->GetRange()[1], 1.0);
}

TEST_F(Shell, RecentFilesAndTheLogPane)
{
  // Starts from cleared settings, so that the list checked below holds just the names read in this
  // test.
  ProgramSettings().clear();
  std::vector<std::string> written;
  for (int i = 0; i < 12; ++i)
  {
    written.push_back(WriteSphere(("r" + std::to_string(i) + ".vtk").c_str()));
    ASSERT_TRUE(Frame()->LoadFileAndTitle(written.back()));
  }
  // Reading one again moves it to the front; ten are kept.
  ASSERT_TRUE(Frame()->LoadFileAndTitle(written[5]));
  const std::vector<std::string> recent = RecentFiles();
  // After twelve reads the list runs from r11 down to r2. Reading r5 again takes it from its old
  // place and puts it first: r5, r11, r10, r9, r8, r7, r6, r4, r3, r2.
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent[0], written[5]);
  EXPECT_EQ(recent[1], written[11]);
  EXPECT_EQ(std::count(recent.begin(), recent.end(), written[5]), 1);

  // The menu lists them and reads the one chosen.
  QMenu* menu = Frame()->GetRecentFilesMenu();
  // The entries are filled in when the menu is about to open. The test never opens it, so it sends
  // the signal itself.
  emit menu->aboutToShow();
  ASSERT_EQ(menu->actions().size(), 10);
  EXPECT_EQ(menu->actions()[1]->text().toStdString(), written[11]);
  const int count = Scene()->GetNumberOfObjects();
  // Entry 1 is r11, which is in the scene already. Reading it from the menu adds another object
  // and does not reuse the first.
  menu->actions()[1]->trigger();
  EXPECT_EQ(Scene()->GetNumberOfObjects(), count + 1);

  // The log's lines reach the pane under the view.
  LogInfo() << "a line for the pane";
  // The line may arrive by way of the event loop, so the check is repeated for a while instead of
  // being made once.
  QTRY_VERIFY(Frame()->GetLogView()->toPlainText().contains("a line for the pane"));
}

TEST_F(Shell, MovingAnObjectWithTheMouseShowsInThePanel)
{
  AddGrid();
  // The grid went into the scene directly, so the panel is brought up to date before the drag.
  Frame()->PanelRefresh();
  Frame()->RunCommand(ID_OPTIONS_ACTOR_MODE);
  vtkRenderWindowInteractor* interactor = View()->GetInteractor();
  const QPoint centre = VTKWidget()->rect().center();
  // A middle-button drag pans the object under the mouse.
  interactor->SetEventInformationFlipY(centre.x(), centre.y());
  // The events go straight to VTK's interactor. Its position must be set before each event,
  // because the press looks for the object there. FlipY turns Qt's y, counted from the top, into
  // VTK's, counted from the bottom.
  interactor->InvokeEvent(vtkCommand::MiddleButtonPressEvent);
  interactor->SetEventInformationFlipY(centre.x() + 40, centre.y());
  interactor->InvokeEvent(vtkCommand::MouseMoveEvent);
  interactor->InvokeEvent(vtkCommand::MiddleButtonReleaseEvent);
  const double x = Scene()->GetActor(0)->GetPosition()[0];
  ASSERT_GT(x, 0.0);
  auto* field = Frame()->GetPropertiesPanel()->findChild<QLineEdit*>(QStringLiteral("positionX"));
  ASSERT_NE(field, nullptr);
  // The field must show the position after the drag, in the same number format as the rest of the
  // program, so the texts are compared and not the values.
  EXPECT_EQ(field->text().toStdString(), FormatNumber(x));
}

TEST_F(Shell, AReadOutsideTheViewBringsItIntoView)
{
  ASSERT_TRUE(Frame()->LoadFileAndTitle(WriteSphere("a.vtk")));
  vtkCamera* camera = Scene()->GetRenderer()->GetActiveCamera();
  double position[3];
  // This form of GetPosition copies the three numbers, so they stay as they were when the camera
  // moves.
  camera->GetPosition(position);
  // A neighbour inside the view leaves the camera where it is.
  ASSERT_TRUE(Frame()->LoadFileAndTitle(WriteSphere("b.vtk", 0.2)));
  double same[3];
  camera->GetPosition(same);
  // Exact equality is meant: the camera must not be touched at all. The neighbour reaches x = 0.7
  // where the first sphere ends at 0.5.
  EXPECT_EQ(std::vector<double>(same, same + 3), std::vector<double>(position, position + 3));
  // One far away is framed.
  double bounds[6];
  ASSERT_TRUE(Frame()->LoadFileAndTitle(WriteSphere("far.vtk", 1000)));
  Scene()->GetActor(2)->GetBounds(bounds);
  // The far sphere and the first one are both tested, since the new view has to hold the whole
  // scene and not just the newcomer.
  EXPECT_TRUE(View()->IsInView(bounds));
  Scene()->GetActor(0)->GetBounds(bounds);
  EXPECT_TRUE(View()->IsInView(bounds));
}

TEST_F(Shell, PlaneFilesThroughTheCommands)
{
  AddSpheres(1);
  Frame()->RunCommand(ID_MANIPULATE_CUTPLANE);
  ASSERT_TRUE(Scene()->HasCutPlane());
  Dialogs->File = Path("plane.vtk");
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_SAVE_PLANE));
  EXPECT_TRUE(Dialogs->Requests.back().Save);
  EXPECT_STREQ(Dialogs->Requests.back().DefaultExtension, "vtk");
  ASSERT_TRUE(QFile::exists(QString::fromStdString(Dialogs->File)));
  // Loads the file saved a moment ago, as the scripted chooser still answers with the same name.
  ASSERT_TRUE(Frame()->RunCommand(ID_FILE_LOAD_PLANE));
  EXPECT_TRUE(Messages->Messages.empty());

  // A sphere is a well-formed surface file, so the read fails on the number of points and not on
  // the file format.
  Dialogs->File = WriteSphere("not-a-plane.vtk");
  Frame()->RunCommand(ID_FILE_LOAD_PLANE);
  // The message says why.
  ASSERT_EQ(Messages->Messages.size(), 1u);
  // rfind with position 0 tests for a prefix only, which leaves the rest of the message free.
  EXPECT_EQ(
    Messages->Messages[0].rfind("Could not read file\nA plane file holds three points", 0), 0u)
    << Messages->Messages[0];
  Dialogs->File = Path("no-such-folder/plane.vtk");
  Frame()->RunCommand(ID_FILE_SAVE_PLANE);
  EXPECT_EQ(Messages->Messages.back().rfind("Could not write file\n", 0), 0u);
  EXPECT_NE(Messages->Messages.back().find("no-such-folder"), std::string::npos);
}

TEST_F(Shell, DroppingThreeFilesWithABadOneInTheMiddle)
{
  const std::string first = WriteSphere("first.vtk");
  const std::string third = WriteSphere("third.vtk", 2.0);
  const std::string bad = Path("bad.vtk");
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the drop.
  std::ofstream(bad) << "not a surface\n";

  QMimeData data;
  data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(first)),
    QUrl::fromLocalFile(QString::fromStdString(bad)),
    QUrl::fromLocalFile(QString::fromStdString(third)) });
  const QPoint at = Frame()->rect().center();
  // A real drag enters the window before it drops, so both events are sent in that order.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Frame(), &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Frame(), &drop);

  EXPECT_EQ(Messages->Messages,
    std::vector<std::string>{
      "Could not read " + bad + "\nthe file does not start with \"# vtk DataFile Version\"" });
  // The bad file is reported and skipped, and the reading goes on. It leaves no gap in the
  // numbering: the third file becomes object 1.
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 2);
  EXPECT_EQ(Scene()->GetSurfaceFileName(0), first);
  EXPECT_EQ(Scene()->GetSurfaceFileName(1), third);
  EXPECT_EQ(Frame()->windowTitle().toStdString(), third + " (latest read)");
}

// Keys ---------------------------------------------------------------------------------

// Counts what reaches the render window's interactor.
struct InteractorKeys
{
  explicit InteractorKeys(vtkRenderWindowInteractor* interactor)
    : Interactor(interactor)
  {
    // VTK writes into Count through this address for as long as the observers exist, so the object
    // must stay where it is until its destructor has removed them.
    this->Callback->SetClientData(&this->Count);
    // Presses of Shift, Ctrl and Alt on their own are not table keys.
    this->Callback->SetCallback([](vtkObject* caller, unsigned long, void* count, void*) {
      // VTK may have no name for a key, which is treated as an empty name and counted. The
      // prefixes cover the left and right keys, such as Control_L and Control_R.
      const char* sym = static_cast<vtkRenderWindowInteractor*>(caller)->GetKeySym();
      const std::string name = sym ? sym : "";
      if (name.rfind("Control", 0) != 0 && name.rfind("Shift", 0) != 0 && name.rfind("Alt", 0) != 0)
      {
        ++*static_cast<int*>(count);
      }
    });
    // One key press can reach VTK as a press and as a character. Both are watched, because a key
    // that came through by either way has reached the view.
    this->Tags[0] = interactor->AddObserver(vtkCommand::KeyPressEvent, this->Callback);
    this->Tags[1] = interactor->AddObserver(vtkCommand::CharEvent, this->Callback);
  }
  ~InteractorKeys()
  {
    // The interactor lives on after this object, and an observer left behind would write to a
    // Count that is gone.
    this->Interactor->RemoveObserver(this->Tags[0]);
    this->Interactor->RemoveObserver(this->Tags[1]);
  }
  vtkRenderWindowInteractor* Interactor;
  vtkNew<vtkCallbackCommand> Callback;
  unsigned long Tags[2];
  int Count = 0;
};

TEST_F(Shell, TableKeysNeverReachTheView)
{
  AddSpheres(1);
  InteractorKeys keys(View()->GetInteractor());
  // VTK's own styles take E and Q as a wish to quit, so letting them through could close the view.
  // Ctrl+C belongs to a command that is never enabled, and it is still kept from the view.
  const std::pair<Qt::Key, Qt::KeyboardModifiers> consumed[] = {
    { Qt::Key_E, Qt::NoModifier },
    { Qt::Key_Q, Qt::NoModifier },
    { Qt::Key_Plus, Qt::KeypadModifier },
    { Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier },
    { Qt::Key_Right, Qt::NoModifier },
    { Qt::Key_F6, Qt::NoModifier },
    { Qt::Key_C, Qt::ControlModifier },
  };
  const double* before = Scene()->GetActor(0)->GetPosition();
  // GetPosition returns a pointer to the actor's own numbers. Without this copy the comparison at
  // the end would set the new position against itself.
  const double position[3] = { before[0], before[1], before[2] };
  for (const auto& key : consumed)
  {
    QTest::keyClick(VTKWidget(), key.first, key.second);
    EXPECT_EQ(keys.Count, 0) << "key " << key.first << " modifiers " << key.second;
    // Reset so that a key that gets through does not make the keys after it fail too.
    keys.Count = 0;
  }
  EXPECT_TRUE(Frame()->isVisible());
  EXPECT_TRUE(Messages->Messages.empty());
  const double* after = Scene()->GetActor(0)->GetPosition();
  EXPECT_EQ(std::vector<double>(after, after + 3), std::vector<double>(position, position + 3));

  // A key the table does not hold goes on to the interactor.
  QTest::keyClick(VTKWidget(), Qt::Key_X);
  // More than zero and not exactly one, because a single key can count as a press and as a
  // character.
  EXPECT_GT(keys.Count, 0);
}

TEST_F(Shell, ActorAndCameraModeKeys)
{
  vtkRenderWindowInteractor* interactor = View()->GetInteractor();
  EXPECT_EQ(interactor->GetInteractorStyle(), View()->GetCameraStyle());
  QTest::keyClick(VTKWidget(), Qt::Key_A);
  EXPECT_TRUE(View()->GetActorMode());
  EXPECT_EQ(interactor->GetInteractorStyle(), View()->GetActorStyle());
  QTest::keyClick(VTKWidget(), Qt::Key_A);
  // A second A keeps actor mode: the key chooses the mode and does not switch it back and forth. C
  // is the way back.
  EXPECT_EQ(interactor->GetInteractorStyle(), View()->GetActorStyle());
  QTest::keyClick(VTKWidget(), Qt::Key_C);
  EXPECT_FALSE(View()->GetActorMode());
  EXPECT_EQ(interactor->GetInteractorStyle(), View()->GetCameraStyle());
  // Shift+A is not in the table: no change.
  QTest::keyClick(VTKWidget(), Qt::Key_A, Qt::ShiftModifier);
  EXPECT_FALSE(View()->GetActorMode());
}

TEST_F(Shell, MarkerKeys)
{
  struct Case
  {
    double Start;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    double Expected;
  };
  // Minus cuts off the fraction first and subtracts only when the result is above 0: 3.6 becomes 3
  // and then 2, while 0.7 becomes 0 and -2.5 becomes -2, so both keep their old value. Plus adds 1
  // and keeps the fraction: 1.5 gives 2.5.
  const Case values[] = {
    { 0.7, Qt::Key_Minus, Qt::NoModifier, 0.7 }, // truncated 0 is not above 0
    { 3.6, Qt::Key_Minus, Qt::NoModifier, 2.0 }, { -2.5, Qt::Key_Minus, Qt::NoModifier, -2.5 },
    { 1.5, Qt::Key_Equal, Qt::NoModifier, 2.5 },
    { 1.5, Qt::Key_Plus, Qt::NoModifier, 2.5 }, // layouts with + on its own key
  };
  for (const Case& c : values)
  {
    SCOPED_TRACE(c.Start);
    Scene()->SetMarkerValue(c.Start);
    QTest::keyClick(VTKWidget(), c.Key, c.Modifiers);
    // Exact comparison is fine, as the expected values here have an exact binary form or are the
    // unchanged start value.
    EXPECT_EQ(Scene()->GetMarkerValue(), c.Expected);
  }
  // Without a sphere the radius keys leave everything alone.
  QTest::keyClick(VTKWidget(), Qt::Key_Plus, Qt::ShiftModifier);
  // -1 is the radius reported while no sphere is placed.
  EXPECT_EQ(Scene()->GetMarkerRadius(), -1.0);

  AddSpheres(1);
  ASSERT_TRUE(Frame()->RunCommand(ID_MANIPULATE_MARKER_SPHERE));
  // Placing the sphere also turns the colour bar on, so the value being painted can be read from
  // it.
  EXPECT_TRUE(Scene()->IsScalarBarVisible());
  const double radius = Scene()->GetMarkerRadius();
  ASSERT_GT(radius, 0.0);
  QTest::keyClick(VTKWidget(), Qt::Key_Plus, Qt::ShiftModifier);
  EXPECT_NEAR(Scene()->GetMarkerRadius(), radius * 1.1, 1e-9);
  QTest::keyClick(VTKWidget(), Qt::Key_Underscore, Qt::ShiftModifier);
  // Shrinking is no exact undo of growing: 1.1 * 0.9 = 0.99, so one step each way leaves the
  // radius one percent smaller.
  EXPECT_NEAR(Scene()->GetMarkerRadius(), radius * 1.1 * 0.9, 1e-9);
  Scene()->SetMarkerValue(4);
  QTest::keyClick(VTKWidget(), Qt::Key_Minus);
  // The key changed 4 to 3 and wrote the text anew. The radius goes through FormatNumber here as
  // well, so that both sides round alike.
  EXPECT_EQ(std::string(Scene()->GetTextActor()->GetInput()),
    "Marker value: 3 radius: " + FormatNumber(Scene()->GetMarkerRadius()));
}

TEST_F(Shell, HelpAndAbout)
{
  QTest::keyClick(VTKWidget(), Qt::Key_F1);
  Frame()->GetAction(ID_HELP_HELP)->trigger();
  // Both open the guide (the README of the source tree here).
  ASSERT_EQ(Dialogs->HelpShown.size(), 2u);
  EXPECT_EQ(Dialogs->HelpShown[0], Dialogs->HelpShown[1]);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(Dialogs->HelpShown[0])));
  EXPECT_TRUE(Messages->Messages.empty());
  Frame()->GetAction(ID_APP_ABOUT)->trigger();
  EXPECT_EQ(Dialogs->AboutShown, 1);
  // The scripted dialogs only count the about box, so the real one is built here. It is never
  // shown.
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), "About Orvane");
  // The about box names the version.
  bool version = false;
  for (QLabel* label : about.findChildren<QLabel*>())
  {
    // Once a label has matched, the flag stays true, whatever the labels after it hold.
    version = version ||
      label->text().startsWith(QString::fromStdString(MakeWindowTitle(
        ORVANE_VERSION_MAJOR, ORVANE_VERSION_MINOR, ORVANE_VERSION_PATCH, ORVANE_VERSION_TWEAK)));
  }
  EXPECT_TRUE(version);
}

// Picking and painting --------------------------------------------------------------------

TEST_F(Shell, PickTextAndMarker)
{
  AddGrid();
  // Moved in actor mode: the text still gives the object's own coordinates.
  Scene()->GetActor(0)->SetPosition(0.25, 0, 0);
  // Aims the camera after the object was moved, so the world to display conversion below works
  // with the final view.
  Scene()->GetRenderer()->ResetCamera();
  Frame()->Redraw();

  vtkActor* marker = Scene()->GetPickMarker();
  const QPoint corner(2, 2);
  // Two pixels from the corner lies outside the grid. A miss gives an empty text and hides the
  // marker.
  EXPECT_EQ(View()->PickAt(corner.x(), corner.y()), "");
  EXPECT_FALSE(marker->GetVisibility());

  // The grid's middle lies at the view's middle less the shift; pick there.
  double display[3];
  vtkRenderer* renderer = Scene()->GetRenderer();
  // The grid's middle is the origin in its own coordinates, and the actor's shift puts it at x =
  // 0.25 in the world.
  renderer->SetWorldPoint(0.25, 0, 0, 1);
  renderer->WorldToDisplay();
  renderer->GetDisplayPoint(display);
  const int x = static_cast<int>(display[0]);
  // VTK counts display rows from the bottom and Qt from the top. With a height of 400, VTK's row
  // 150 is row 249 in Qt.
  const int y = VTKWidget()->height() - 1 - static_cast<int>(display[1]);
  // The 3 by 3 points are numbered 0 to 8, so the middle one is 4 and its scalar 10 * 4 = 40. The
  // text says 0 and not 0.25, as it gives the object's own coordinates.
  EXPECT_EQ(View()->PickAt(x, y), "Point ID 4 (0, 0, 0) value 40 TCoords (0.5, 0.5)");
  EXPECT_TRUE(marker->GetVisibility());
  const double* at = marker->GetPosition();
  // The marker's position is likewise the point in the object's own coordinates, without the
  // actor's shift.
  EXPECT_EQ(std::vector<double>(at, at + 3), (std::vector<double>{ 0, 0, 0 }));

  // Space with neither plane nor marker picks at the mouse cursor and puts
  // the text into the second pane.
  QCursor::setPos(VTKWidget()->mapToGlobal(QPoint(x, y)));
  // The window system may move the cursor a little later. Space reads the cursor's place, so
  // pressing it too early would pick somewhere else.
  QTRY_COMPARE(VTKWidget()->mapFromGlobal(QCursor::pos()), QPoint(x, y));
  QTest::keyClick(VTKWidget(), Qt::Key_Space);
  EXPECT_EQ(Frame()->GetStatusPane(1)->text(), "Point ID 4 (0, 0, 0) value 40 TCoords (0.5, 0.5)");
  QCursor::setPos(VTKWidget()->mapToGlobal(corner));
  QTRY_COMPARE(VTKWidget()->mapFromGlobal(QCursor::pos()), corner);
  QTest::keyClick(VTKWidget(), Qt::Key_Space);
  // A miss clears the text of the hit before it.
  EXPECT_EQ(Frame()->GetStatusPane(1)->text(), "");
}

TEST_F(Shell, SpacePaintsWithTheMarkerSphere)
{
  // The sphere is placed small in the middle of the grid, around point 4.
  AddGrid();
  ASSERT_TRUE(Frame()->RunCommand(ID_MANIPULATE_MARKER_SPHERE));
  EXPECT_EQ(std::string(Scene()->GetTextActor()->GetInput()),
    "Marker value: 1 (change with key + and -) (size change: shift and key + and -)");
  Scene()->SetMarkerValue(5);
  QTest::keyClick(VTKWidget(), Qt::Key_Space);
  vtkDataArray* scalars = Scene()->GetSurface(0)->GetPolyData()->GetPointData()->GetScalars();
  // Points 0 and 8 are opposite corners, each about 1.41 away from the middle and out of the small
  // sphere's reach. They keep 10 * id, that is 0 and 80, while point 4 changes from 40 to 5.
  EXPECT_EQ(scalars->GetComponent(4, 0), 5.0);
  EXPECT_EQ(scalars->GetComponent(0, 0), 0.0);
  EXPECT_EQ(scalars->GetComponent(8, 0), 80.0);
  // With the sphere placed, Space paints and does not pick, so no pick text appears.
  EXPECT_EQ(Frame()->GetStatusPane(1)->text(), "");
}

TEST_F(Shell, PlaneKeysCutMirrorAndUndo)
{
  AddSpheres(1);
  vtkPolyData* sphere = Scene()->GetSurface(0)->GetPolyData();
  // The number is kept, and the checks below fetch the surface from the scene anew, because they
  // run after it was cut and restored.
  const vtkIdType points = sphere->GetNumberOfPoints();
  // Without a plane, M does nothing at all.
  QTest::keyClick(VTKWidget(), Qt::Key_M);
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 1);

  ASSERT_TRUE(Frame()->RunCommand(ID_MANIPULATE_CUTPLANE));
  // Placing the plane makes no undo copy; the cut does. That is why Undo is off here and on after
  // Space.
  EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_UNDO));
  QTest::keyClick(VTKWidget(), Qt::Key_Space);
  EXPECT_LT(Scene()->GetSurface(0)->GetPolyData()->GetNumberOfPoints(), points);
  EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_UNDO));
  EXPECT_TRUE(Frame()->GetStatusPane(1)->text().isEmpty());
  QTest::keyClick(VTKWidget(), Qt::Key_Z, Qt::ControlModifier);
  // Undo brings back the full number of points and leaves the plane in place, which the mirror key
  // needs next.
  EXPECT_EQ(Scene()->GetSurface(0)->GetPolyData()->GetNumberOfPoints(), points);

  QTest::keyClick(VTKWidget(), Qt::Key_M);
  // Mirroring adds a second object and keeps the first, where cutting changed the object itself.
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 2);
  EXPECT_EQ(Scene()->GetSurfaceName(1), Scene()->GetSurfaceName(0) + "_mirror");
  EXPECT_TRUE(Messages->Messages.empty());
}

TEST_F(Shell, FlipObjectAndMergeAllSets)
{
  AddSpheres(2);
  Dialogs->Object = 1;
  const std::string name = Scene()->GetSurfaceName(1);
  ASSERT_TRUE(Frame()->RunCommand(ID_PROCESS_FLIP_OBJECT));
  // The command starts the operation and returns. The result can be read only after the wait, and
  // the next operation is started after it too.
  ASSERT_TRUE(Frame()->WaitForOperation());
  // The source is replaced: still two objects, the second flipped to x < 0.
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 2);
  double bounds[6];
  Scene()->GetSurface(1)->GetPolyData()->GetBounds(bounds);
  // The second sphere spans x = 1 to 2 before the flip. Its largest x is below 0 afterwards, so
  // the whole of it has changed sides.
  EXPECT_LT(bounds[1], 0.0);
  ASSERT_TRUE(Frame()->RunCommand(ID_PROCESS_MERGE_ALL_SETS));
  ASSERT_TRUE(Frame()->WaitForOperation());
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 3);
  // The two spheres have the same resolution and so the same number of points. Twice that number
  // shows that no points were joined in the merge.
  EXPECT_EQ(Scene()->GetSurface(2)->GetPolyData()->GetNumberOfPoints(),
    Scene()->GetSurface(0)->GetPolyData()->GetNumberOfPoints() * 2);
}

// Timer ----------------------------------------------------------------------------------

TEST_F(Shell, RotationRunsOnTheSharedTimer)
{
  AddSpheres(1);
  vtkCamera* camera = Scene()->GetRenderer()->GetActiveCamera();
  Frame()->GetAction(ID_VIEW_ROTATE_CAMERA)->trigger();
  EXPECT_TRUE(Frame()->IsRotating());
  EXPECT_TRUE(Frame()->GetAction(ID_VIEW_ROTATE_CAMERA)->isChecked());
  EXPECT_TRUE(Frame()->GetTimer()->isActive());
  // 33 milliseconds give about 30 ticks a second.
  EXPECT_EQ(Frame()->GetTimer()->interval(), 33);

  // Stop the real ticks and count by hand: each tick turns the camera by
  // one degree about the focal point.
  Frame()->GetTimer()->stop();
  // Gives the direction from the focal point to the camera, scaled to length 1, so that the
  // comparison sees the turning alone and no change of distance.
  auto direction = [camera]() {
    double d[3];
    for (int i = 0; i < 3; ++i)
    {
      d[i] = camera->GetPosition()[i] - camera->GetFocalPoint()[i];
    }
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::vector<double>{ d[0] / n, d[1] / n, d[2] / n };
  };
  const std::vector<double> before = direction();
  for (int i = 0; i < 10; ++i)
  {
    Frame()->Tick();
  }
  const std::vector<double> after = direction();
  const double cosine = before[0] * after[0] + before[1] * after[1] + before[2] * after[2];
  // Rounding can push the cosine slightly above 1, where acos gives no number, hence the min. Ten
  // ticks of one degree make 10 degrees.
  EXPECT_NEAR(std::acos(std::min(1.0, cosine)) * 180.0 / M_PI, 10.0, 1e-6);

  // Off: the timer keeps running and ticks change nothing.
  Frame()->StartTimer(33);
  Frame()->GetAction(ID_VIEW_ROTATE_CAMERA)->trigger();
  EXPECT_FALSE(Frame()->IsRotating());
  // Rotation switches off its own part of the tick only; the timer stays on, as it is shared.
  EXPECT_TRUE(Frame()->GetTimer()->isActive());
  const std::vector<double> stopped(camera->GetPosition(), camera->GetPosition() + 3);
  Frame()->Tick();
  EXPECT_EQ(std::vector<double>(camera->GetPosition(), camera->GetPosition() + 3), stopped);
}

// File passing --------------------------------------------------------------------------------

TEST(FilePassingMessage, Parse)
{
  auto bytes = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
  using M = orvane::CFilePassingMessage;
  // Finished says that the sender has closed and no more bytes will come. The same bytes can give
  // another result for each value of it.
  struct Case
  {
    std::string Bytes;
    bool Finished;
    M::Kind Status;
    const char* Path;
  };
  // Built with an explicit length, because a literal "\0" added to a string ends at once and adds
  // nothing.
  const std::string nul(1, '\0');
  // A message is four bytes that are not read, the path, and a NUL; what follows the NUL is
  // ignored. "abcd/x.vtk" without the NUL is incomplete while more may come and malformed once the
  // sender has closed. The last case passes the size limit without a NUL and is refused even
  // though the sender is still there.
  const Case cases[] = {
    { "", true, M::Empty, "" },
    { "", false, M::Incomplete, "" },
    { "abcd/x.vtk" + nul, false, M::Complete, "/x.vtk" },
    { "\xff\xfe\x01\x02/a b.vtk" + nul + "rest", true, M::Complete, "/a b.vtk" },
    { "abcd" + nul, true, M::Complete, "" },
    { "abcd/x.vtk", false, M::Incomplete, "" },
    { "abcd/x.vtk", true, M::Malformed, "" },
    { "ab", true, M::Malformed, "" },
    // A NUL among the four unread bytes does not end the path.
    { nul + "bcd/y.vtk" + nul, true, M::Complete, "/y.vtk" },
    { "abcd" + std::string(orvane::MaxFilePassingMessage, 'p'), false, M::Malformed, "" },
  };
  for (const Case& c : cases)
  {
    // Cut to 20 characters, which keeps the oversized message out of the test's output.
    SCOPED_TRACE(c.Bytes.substr(0, 20));
    const M m = orvane::ParseFilePassingMessage(bytes(c.Bytes), c.Finished);
    EXPECT_EQ(m.Status, c.Status);
    EXPECT_EQ(m.Path, c.Path);
  }
  const std::vector<char> built = orvane::BuildFilePassingMessage("/d/f.vtk");
  // The builder writes zeros for the four bytes that the parser skips, so what one makes the other
  // can read.
  EXPECT_EQ(std::string(built.begin(), built.end()), std::string(4, '\0') + "/d/f.vtk" + nul);
}

TEST(FilePassingPath, PrivateFolderOnly)
{
  // The environment belongs to the whole process, so the old value is kept here and put back at
  // the end for the tests that follow.
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
  std::string problem;
  // Gives the folder to its owner alone before the first call, so that the result does not hang on
  // how the folder was created.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(
    orvane::FilePassingSocketPath(false, &problem), dir.path().toStdString() + "/orvane.sock");
  QFile::setPermissions(dir.path(),
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
  // One folder, two answers: opening it to others for reading is enough to get an empty path, and
  // the reason comes back in problem.
  EXPECT_EQ(orvane::FilePassingSocketPath(false, &problem), "");
  EXPECT_NE(problem.find("open to other users"), std::string::npos) << problem;
  qputenv("XDG_RUNTIME_DIR", saved);
}

// Adds a bare client to the fixture. It can send broken messages, which BuildFilePassingMessage
// would not make.
class FilePassing : public Shell
{
protected:
  // Sends raw bytes over the program's socket as another process would.
  void SendRaw(const QByteArray& bytes)
  {
    QLocalSocket socket;
    socket.connectToServer(
      QFile::decodeName(this->App->GetFilePassingServer()->GetSocketPath().c_str()));
    ASSERT_TRUE(socket.waitForConnected(2000));
    // Connecting and closing without a byte is a case of its own: the server reports it as an
    // empty message.
    if (!bytes.isEmpty())
    {
      socket.write(bytes);
      ASSERT_TRUE(socket.waitForBytesWritten(2000));
    }
    // Closing tells the server that nothing more will come. This is what turns a message without
    // its NUL from incomplete into malformed.
    socket.disconnectFromServer();
  }
};

TEST_F(FilePassing, OrvaneCliSendHandsAFileOver)
{
  // The tests talk to the server of the running program, so without one there is nothing to go on
  // with.
  ASSERT_NE(this->App->GetFilePassingServer(), nullptr);
  const std::string title = Frame()->windowTitle().toStdString();
  const std::string file = WriteSphere("passed.vtk");

  // A relative name is resolved in the sender's folder.
  QProcess send;
  send.setWorkingDirectory(this->Dir.path());
  send.start(QStringLiteral(ORVANE_CLI_PATH), { "send", "passed.vtk" });
  ASSERT_TRUE(send.waitForStarted());
  // The server runs in this very process. Waiting this way keeps the event loop turning, so the
  // server can answer while the sender runs; a blocking wait would hold it up.
  QTRY_COMPARE_WITH_TIMEOUT(send.state(), QProcess::NotRunning, 10000);
  EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();

  // The sender may be gone before the file has been read, so the object is waited for as well.
  QTRY_COMPARE(Scene()->GetNumberOfObjects(), 1);
  EXPECT_EQ(Scene()->GetSurfaceFileName(0), file);
  EXPECT_EQ(Frame()->windowTitle().toStdString(), title);
  EXPECT_TRUE(Messages->Messages.empty());
}

TEST_F(FilePassing, BadMessagesAreReported)
{
  ASSERT_NE(this->App->GetFilePassingServer(), nullptr);
  const QByteArray unread("\x01\x02\x03\x04", 4);
  struct Case
  {
    QByteArray Bytes;
    const char* Message;
  };
  // The second message is well formed and names a file that does not exist, so its error comes
  // from reading and not from the message. The last three are broken in the message itself: no
  // NUL, fewer than four bytes, and far too long without a NUL.
  const Case cases[] = {
    { QByteArray(), "An empty COPY_DATA Windows message was received" },
    { unread + QByteArray(Path("missing.vtk").c_str()) + '\0',
      "Could not read file\nNo such file or directory" },
    { unread + "/no/terminator.vtk", "A malformed file-passing message was received" },
    { QByteArray("ab"), "A malformed file-passing message was received" },
    { unread + QByteArray(5000, 'x'), "A malformed file-passing message was received" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Message);
    // Emptied for each case, so that the single message awaited below belongs to the bytes just
    // sent.
    Messages->Messages.clear();
    SendRaw(c.Bytes);
    QTRY_COMPARE(Messages->Messages.size(), std::size_t(1));
    EXPECT_EQ(Messages->Messages[0], c.Message);
  }
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 0);

  // The server still takes good messages afterwards.
  SendRaw(unread + QByteArray(WriteSphere("after.vtk").c_str()) + '\0');
  QTRY_COMPARE(Scene()->GetNumberOfObjects(), 1);
}

TEST_F(FilePassing, SecondProgramLeavesTheFirstAlone)
{
  const std::string path = this->App->GetFilePassingServer()->GetSocketPath();
  // A second server in this process plays the other program, since both work out the same socket
  // path. It has to refuse to listen and say why, instead of taking the socket over. Its callbacks
  // can stay empty, as it never gets a message.
  CFilePassingServer second(CFilePassingServer::Callbacks{});
  std::string problem;
  EXPECT_FALSE(second.Listen(&problem));
  EXPECT_NE(problem.find("another Orvane program"), std::string::npos) << problem;
  // The socket admits only its owner.
  EXPECT_EQ(QFile::permissions(QString::fromStdString(path)) &
      (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
    QFile::Permissions());
}

// The whole window --------------------------------------------------------------------------

TEST_F(Shell, ScreenshotWithTwoObjects)
{
  AddSpheres(2);
  Scene()->GetRenderer()->ResetCamera();
  Frame()->RunCommand(ID_VIEW_AXES);
  Frame()->RunCommand(ID_VIEW_SCALARBAR);
  // Lets the repaints asked for by the two commands happen before the picture is taken.
  QApplication::processEvents();
  const QImage image = Frame()->grab().toImage();
  const QString file = QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/main-window-two-objects.png");
  EXPECT_TRUE(image.save(file)) << file.toStdString();

  // The two spheres sit left and right of the middle of the view; between
  // and around them is the black background.
  const QPoint origin = VTKWidget()->mapTo(Frame(), QPoint(0, 0));
  const int w = VTKWidget()->width();
  const int h = VTKWidget()->height();
  // Takes fractions of the view, so the test does not depend on the window's size: in a view 800
  // wide, 0.35 is column 280. The view's origin is added because the picture is of the whole
  // frame. This takes one picture pixel for one widget unit.
  auto at = [&](double fx, double fy) {
    return image.pixelColor(origin + QPoint(static_cast<int>(fx * w), static_cast<int>(fy * h)));
  };
  // The spheres are centred at x = 0 and x = 1.5, so the camera looks at 0.75 and they fall on
  // either side of the middle. The point near the lower right corner is clear of both.
  EXPECT_EQ(at(0.95, 0.95), QColor(Qt::black));
  EXPECT_NE(at(0.35, 0.5), QColor(Qt::black));
  EXPECT_NE(at(0.65, 0.5), QColor(Qt::black));
  EXPECT_TRUE(Frame()->menuBar()->isVisible());
  EXPECT_TRUE(Frame()->GetToolBar()->isVisible());
  EXPECT_TRUE(Frame()->statusBar()->isVisible());
}
} // namespace
