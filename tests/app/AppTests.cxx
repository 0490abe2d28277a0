// Start-up of the desktop program. Runs under Xvfb (see CMakeLists.txt).

#include "AppStartup.h"
#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "COrvaneApp.h"

#include "CommandTable.h"
#include "UserMessages.h"
#include <QListWidget>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPolyDataWriter.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;

namespace
{
// Pure rules -------------------------------------------------------------------

TEST(AppStartupRules, WindowTitleFromVersion)
{
  struct Case
  {
    int Major, Minor, Build, Revision;
    const char* Title;
  };
  const Case cases[] = {
    { 1, 4, 0, 0, "Orvane 1.4" },
    { 1, 4, 2, 0, "Orvane 1.4.2" },
    { 1, 4, 0, 3, "Orvane 1.4.0.3 (alpha)" },
    { 1, 4, 2, 3, "Orvane 1.4.2.3 (alpha)" },
    { 2, 10, 0, 0, "Orvane 2.10" },
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(MakeWindowTitle(c.Major, c.Minor, c.Build, c.Revision), c.Title);
  }
}

TEST(AppStartupRules, CleanArgument)
{
  const std::pair<const char*, const char*> cases[] = {
    { "  \"a.vtk\" ", "a.vtk" },
    { "a.vtk", "a.vtk" },
    { "\t/d/b c.stl\r\n", "/d/b c.stl" },
    { "\"\"", "" },
    { "\"", "" },
    { "  ", "" },
    { "\"\"x.vtk\"\"", "x.vtk" },
    // Quotes go only after the white space outside them; inside stays.
    { "\" a.vtk \"", " a.vtk " },
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(CleanArgument(c.first), c.second) << "argument [" << c.first << "]";
  }
}

TEST(AppStartupRules, ReadSettingsFile)
{
  struct Case
  {
    const char* Text; // null: no file
    int ColorBar, PointSize;
    double R, G, B;
  };
  const Case cases[] = {
    { nullptr, 0, 0, 0, 0, 0 },
    { "[settings]\nColorBar=5\nPointSize=4\nBackgroundColor=51 102 153\n", 5, 4, 0.2, 0.4, 0.6 },
    // Names compare without regard to case; Windows line ends and comments.
    // clang-format off
    { "; Orvane\r\n[Settings]\r\ncolorbar = 2\r\nPOINTSIZE= 3 \r\n"
      "backgroundcolor= 255 0 0\r\n", 2, 3, 1, 0, 0 },
    // clang-format on
    // Fewer than three numbers keep the background black.
    { "[settings]\nBackgroundColor=51 102\n", 0, 0, 0, 0, 0 },
    { "[settings]\nBackgroundColor=\n", 0, 0, 0, 0, 0 },
    // Keys of another section do not count.
    { "[other]\nPointSize=9\n[settings]\nColorBar=1\n", 1, 0, 0, 0, 0 },
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const Case& c : cases)
  {
    const std::string path = dir.filePath(QString("s%1.ini").arg(n++)).toStdString();
    if (c.Text)
    {
      std::ofstream(path) << c.Text;
    }
    const COrvaneSettings s = ReadOrvaneSettings(path);
    SCOPED_TRACE(c.Text ? c.Text : "(no file)");
    EXPECT_EQ(s.ColorBar, c.ColorBar);
    EXPECT_EQ(s.PointSize, c.PointSize);
    EXPECT_NEAR(s.Background[0], c.R, 1e-12);
    EXPECT_NEAR(s.Background[1], c.G, 1e-12);
    EXPECT_NEAR(s.Background[2], c.B, 1e-12);
  }
}

// Start-up of the program ---------------------------------------------------------

class AppStart : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(this->Dir.isValid()); }

  std::string Path(const char* name) const { return this->Dir.filePath(name).toStdString(); }

  // Writes a sphere as a legacy VTK file into the temporary folder.
  std::string WriteSphere(const char* name, double x = 0.0)
  {
    vtkNew<vtkSphereSource> sphere;
    sphere->SetCenter(x, 0, 0);
    sphere->SetThetaResolution(24);
    sphere->SetPhiResolution(24);
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputConnection(sphere->GetOutputPort());
    writer->SetFileName(this->Path(name).c_str());
    EXPECT_EQ(writer->Write(), 1);
    return this->Path(name);
  }

  void WriteSettings(const char* text) { std::ofstream(this->Path("Orvane.ini")) << text; }

  // Starts the program as if it lived in the temporary folder.
  void Start(const std::vector<std::string>& files)
  {
    std::vector<std::string> arguments{ this->Path("orvane") };
    arguments.insert(arguments.end(), files.begin(), files.end());
    this->App = std::make_unique<COrvaneApp>(this->Messages);
    this->App->InitInstance(arguments);
    ASSERT_NE(this->Frame(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(this->Frame()));
  }

  CMainFrame* Frame() const { return this->App->GetMainFrame(); }
  C3DScene* Scene() const { return this->Frame()->GetView()->GetScene(); }
  std::string Title() const { return this->Frame()->windowTitle().toStdString(); }

  QTemporaryDir Dir;
  std::shared_ptr<CRecordedMessages> Messages = std::make_shared<CRecordedMessages>();
  std::unique_ptr<COrvaneApp> App;
};

TEST_F(AppStart, WithoutFilesShowsTheVersionTitle)
{
  Start({});
  EXPECT_TRUE(Frame()->isVisible());
  EXPECT_EQ(Title(),
    MakeWindowTitle(
      ORVANE_VERSION_MAJOR, ORVANE_VERSION_MINOR, ORVANE_VERSION_PATCH, ORVANE_VERSION_TWEAK));
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 0);
  EXPECT_TRUE(Messages->Messages.empty());
  double background[3];
  Scene()->GetRenderer()->GetBackground(background);
  EXPECT_EQ(background[0] + background[1] + background[2], 0.0);
}

TEST_F(AppStart, LoadsEveryFileArgumentAndTitlesTheLatest)
{
  const std::string first = WriteSphere("first.vtk");
  const std::string second = WriteSphere("second.vtk", 3.0);
  // The first argument arrives quoted and padded, as some launchers pass it.
  Start({ "  \"" + first + "\" ", second });
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 2);
  EXPECT_EQ(Scene()->GetSurfaceFileName(0), first);
  EXPECT_EQ(Scene()->GetSurfaceFileName(1), second);
  EXPECT_EQ(Title(), second + " (latest read)");
  EXPECT_TRUE(Messages->Messages.empty());
  // The object panel lists them, the latest selected.
  auto* list = Frame()->findChild<QListWidget*>(QStringLiteral("objects"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("1 : first"));
  EXPECT_EQ(list->currentRow(), 1);
  // Without a PointSize setting new objects draw their points 1 pixel wide.
  EXPECT_EQ(Scene()->GetActor(0)->GetProperty()->GetPointSize(), 1.0f);
}

TEST_F(AppStart, ReportsAnUnreadableFileAndGoesOn)
{
  const std::string good = WriteSphere("good.vtk");
  Start({ "\"x\"", good });
  ASSERT_EQ(Messages->Messages.size(), 1u);
  EXPECT_EQ(Messages->Messages[0].rfind("Could not read x\nUnknown extension (readable: ", 0), 0u);
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 1);
  EXPECT_EQ(Scene()->GetSurfaceFileName(0), good);
  EXPECT_EQ(Title(), good);
}

TEST_F(AppStart, AppliesTheSettingsBesideTheProgramBeforeLoading)
{
  WriteSettings("[settings]\nColorBar=5\nPointSize=4\nBackgroundColor=51 102 153\n");
  Start({ WriteSphere("sphere.vtk") });

  double background[3];
  Scene()->GetRenderer()->GetBackground(background);
  EXPECT_NEAR(background[0], 0.2, 1e-12);
  EXPECT_NEAR(background[1], 0.4, 1e-12);
  EXPECT_NEAR(background[2], 0.6, 1e-12);

  EXPECT_EQ(Scene()->GetDefaultPointSize(), 4);
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 1);
  EXPECT_EQ(Scene()->GetActor(0)->GetProperty()->GetPointSize(), 4.0f);

  // The table must be preset 5, and preset 5 must differ from the preset
  // 0 the scene starts with, or the comparison would prove nothing.
  C3DScene expected;
  expected.InitScene();
  auto ranges = [](vtkLookupTable* table) {
    const double* h = table->GetHueRange();
    const double* s = table->GetSaturationRange();
    const double* v = table->GetValueRange();
    return std::vector<double>{ h[0], h[1], s[0], s[1], v[0], v[1] };
  };
  const std::vector<double> initial = ranges(expected.GetLookupTable());
  expected.ApplyColorPreset(5);
  const std::vector<double> preset = ranges(expected.GetLookupTable());
  ASSERT_NE(preset, initial);
  EXPECT_EQ(ranges(Scene()->GetLookupTable()), preset);
  // The Scalabar menu ticks the preset in use.
  EXPECT_EQ(App->GetMainFrame()->GetColorPreset(), 5);
  EXPECT_TRUE(App->GetMainFrame()->IsCommandTicked(ID_PRESET_HOT));
  EXPECT_FALSE(App->GetMainFrame()->IsCommandTicked(ID_PRESET_RAINBOW));
}

// Questions about the program are answered without a display and without
// reading files named so.
TEST(AppQuestions, HelpAndVersionNeedNoWindow)
{
  for (const char* option : { "--version", "--help" })
  {
    SCOPED_TRACE(option);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORVANE_APP_PATH), { QString::fromLatin1(option) });
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(std::string(option) == "--version" ? "Orvane " : "Usage: orvane"))
      << out.toStdString();
    EXPECT_TRUE(program.readAllStandardError().isEmpty());
  }
}

TEST_F(AppStart, GrabOfTheWindowShowsTheLoadedSphere)
{
  WriteSettings("[settings]\nBackgroundColor=51 102 153\n");
  Start({ WriteSphere("sphere.vtk") });

  const QImage image = Frame()->grab().toImage();
  CChildView* view = Frame()->GetView();
  const QPoint centre = view->mapTo(Frame(), view->rect().center());
  const QPoint corner = view->mapTo(Frame(), QPoint(3, 3));
  ASSERT_TRUE(image.rect().contains(centre));
  const QColor background(51, 102, 153);
  // The corner shows the renderer's background, so the grab holds the
  // rendered view; the sphere covers the centre.
  const QColor cornerColor = image.pixelColor(corner);
  EXPECT_LE(std::abs(cornerColor.red() - background.red()), 2);
  EXPECT_LE(std::abs(cornerColor.green() - background.green()), 2);
  EXPECT_LE(std::abs(cornerColor.blue() - background.blue()), 2);
  EXPECT_NE(image.pixelColor(centre), cornerColor);
}

TEST_F(AppStart, ReuseHandsFilesToTheRunningCopy)
{
  Start({});
  const std::string file = WriteSphere("handed.vtk");
  QProcess second;
  second.start(
    QStringLiteral(ORVANE_APP_PATH), { QStringLiteral("--reuse"), QString::fromStdString(file) });
  // The second copy hands the file over and ends; this one reads it.
  bool finished = false;
  QTRY_VERIFY_WITH_TIMEOUT((finished = finished || second.state() == QProcess::NotRunning), 20000);
  EXPECT_EQ(second.exitCode(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(Scene()->GetNumberOfObjects(), 1, 10000);
  EXPECT_EQ(Scene()->GetSurfaceFileName(0), file);

  // Where no copy runs (another runtime folder), it opens its own window.
  QTemporaryDir elsewhere;
  QProcess alone;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), elsewhere.path());
  alone.setProcessEnvironment(environment);
  alone.start(
    QStringLiteral(ORVANE_APP_PATH), { QStringLiteral("--reuse"), QString::fromStdString(file) });
  ASSERT_TRUE(alone.waitForStarted(10000));
  EXPECT_FALSE(alone.waitForFinished(3000));
  EXPECT_EQ(alone.state(), QProcess::Running);
  alone.kill();
  alone.waitForFinished(5000);
  EXPECT_EQ(Scene()->GetNumberOfObjects(), 1);
}

TEST_F(AppStart, DroppedFilesAreLoaded)
{
  Start({});
  const std::string good = WriteSphere("dropped.vtk");
  const std::string missing = Path("missing.vtk");

  QMimeData data;
  data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(missing)),
    QUrl::fromLocalFile(QString::fromStdString(good)) });
  const QPoint at = Frame()->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Frame(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Frame(), &drop);

  EXPECT_EQ(Messages->Messages,
    std::vector<std::string>{ "Could not read " + missing + "\nNo such file or directory" });
  ASSERT_EQ(Scene()->GetNumberOfObjects(), 1);
  EXPECT_EQ(Scene()->GetSurfaceFileName(0), good);
  EXPECT_EQ(Title(), good);
}
} // namespace

int main(int argc, char** argv)
{
  // As in the program: the OpenGL format before the application.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  // The program's file-passing socket goes into a private folder of this
  // run, away from any program the user has open.
  QTemporaryDir runtime;
  if (!runtime.isValid())
  {
    return 1;
  }
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  // What the program remembers goes there too, not into the user's own.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, runtime.path());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
