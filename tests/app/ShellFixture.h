/*
 * Runs the program's real main window in a test without opening a modal window. One class gives
 * preset answers wherever a command would ask the user something, and records what it was asked.
 * The fixture starts the program, hands that object to the main window and waits until the window
 * is exposed. A test sets the answers first, runs a command through the frame, and then reads the
 * records, the scene or the collected messages. Helpers fill the scene with surfaces whose places
 * and values are known beforehand.
 */
#pragma once
// The main window with its modal windows answered by the test: the fixture
// of the program's tests.

#include "C3DScene.h"
#include "CChildView.h"
#include "CMainFrame.h"
#include "COperationForm.h"
#include "COrvaneApp.h"
#include "ShellDialogs.h"
#include "UserMessages.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane_test_app
{
using namespace orvane;

// Answers the commands' modal windows without showing any.
class ScriptedDialogs : public CShellDialogs
{
public:
  std::string ChooseFile(QWidget*, const CFileRequest& request) override
  {
    this->Requests.push_back(request);
    return this->File;
  }
  // Files when set, else File alone.
  std::vector<std::string> ChooseFiles(QWidget* parent, const CFileRequest& request) override
  {
    // Asks through ChooseFile even when Files decides the answer, so that one call leaves one
    // entry in Requests either way.
    const std::string file = this->ChooseFile(parent, request);
    if (!this->Files.empty())
    {
      return this->Files;
    }
    // An empty File plays the cancelled chooser: the caller gets an empty list, not a list holding
    // one empty name.
    return file.empty() ? std::vector<std::string>() : std::vector<std::string>{ file };
  }
  int ChooseObject(QWidget*, const C3DScene&) override
  {
    ++this->ObjectQuestions;
    return this->Object;
  }
  bool ChooseColor(QWidget*, int rgb[3]) override
  {
    // The colour is written out even when ColorChosen is false, so a test can show that a caller
    // ignores the values of a cancelled choice.
    for (int i = 0; i < 3; ++i)
    {
      rgb[i] = this->Color[i];
    }
    return this->ColorChosen;
  }
  void ShowAbout(QWidget*) override { ++this->AboutShown; }
  void ShowHelp(QWidget*, const std::string& path) override { this->HelpShown.push_back(path); }
  // An operation's dialog: the scripted fields are typed in, then OK.
  bool EditOperation(QWidget*, COperationForm& form) override
  {
    this->Forms.push_back(form.GetOperation().Id);
    // Set before TryAccept, so that the reasons for a refusal land in Problems.
    form.ShowProblem = [this](const std::string& why) { this->Problems.push_back(why); };
    for (const auto& input : this->Inputs)
    {
      form.SetInput(input.first, input.second);
    }
    for (const auto& field : this->Fields)
    {
      form.SetText(field.first, field.second);
    }
    // Runs after all typing and before OK, so it sees the form as it will be submitted, and its
    // own changes count too.
    if (this->Inspect)
    {
      this->Inspect(form);
    }
    // With Accept false TryAccept is not called at all, which plays Cancel.
    return this->Accept && form.TryAccept();
  }
  void ShowSurfaceValues(
    QWidget*, const C3DScene& scene, int object, const std::string& report) override
  {
    this->ValuesShown.push_back(object);
    // Taken from the scene during the call, apart from the report handed in. The cast needs an
    // object index of zero or more.
    this->LastReport = scene.GetSurfaceValuesText(static_cast<unsigned int>(object));
    this->OperationReport = report;
  }

  std::string File;
  std::vector<std::string> Files;
  int Object = 0;
  int Color[3] = { 0, 0, 0 };
  bool ColorChosen = true;
  std::vector<CFileRequest> Requests;
  int ObjectQuestions = 0;
  int AboutShown = 0;
  std::vector<std::string> HelpShown;
  // Operation dialogs: the forms shown, in order; what to type; whether
  // to press OK; what OK refused.
  std::vector<std::string> Forms;
  std::map<std::size_t, int> Inputs;
  std::map<std::string, std::string> Fields;
  std::function<void(COperationForm&)> Inspect;
  bool Accept = true;
  std::vector<std::string> Problems;
  std::vector<int> ValuesShown;
  std::string LastReport;
  std::string OperationReport;
};

// Google Test builds a new fixture object for each test, so program, window, folder and messages
// start fresh every time.
class ShellFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(this->Dir.isValid());
    this->App = std::make_unique<COrvaneApp>(this->Messages);
    this->App->InitInstance({ this->Path("orvane") });
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // The window takes ownership in the next step; this plain pointer stays usable only while the
    // window keeps the object.
    this->Dialogs = dialogs.get();
    Frame()->SetDialogs(std::move(dialogs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame()));
  }

  std::string Path(const char* name) const { return this->Dir.filePath(name).toStdString(); }

  std::string WriteSphere(const char* name, double x = 0.0)
  {
    vtkNew<vtkSphereSource> sphere;
    sphere->SetCenter(x, 0, 0);
    sphere->SetThetaResolution(32);
    sphere->SetPhiResolution(32);
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputConnection(sphere->GetOutputPort());
    writer->SetFileName(this->Path(name).c_str());
    EXPECT_EQ(writer->Write(), 1);
    return this->Path(name);
  }

  void AddSpheres(int count)
  {
    for (int i = 0; i < count; ++i)
    {
      const std::string name = "s" + std::to_string(i) + ".vtk";
      // VTK's default radius is 0.5, so sphere i spans x = 1.5 * i - 0.5 to 1.5 * i + 0.5: sphere
      // 1 lies between 1 and 2, clear of sphere 0. A failed read ends this helper but not the test
      // that called it.
      ASSERT_TRUE(Frame()->LoadFileAndTitle(WriteSphere(name.c_str(), 1.5 * i)));
    }
  }

  // A 2 by 2 grid of squares in the z = 0 plane from (-1, -1) to (1, 1),
  // facing the camera; its middle point is id 4 at the origin with texture
  // coordinates (0.5, 0.5). Its scalars are 10 * id.
  void AddGrid()
  {
    vtkNew<vtkPlaneSource> plane;
    plane->SetOrigin(-1, -1, 0);
    plane->SetPoint1(1, -1, 0);
    plane->SetPoint2(-1, 1, 0);
    plane->SetResolution(2, 2);
    plane->Update();
    vtkNew<vtkPolyData> grid;
    // A copy of its own, so that the scalars are not put on the plane source's output.
    grid->DeepCopy(plane->GetOutput());
    vtkNew<vtkDoubleArray> scalars;
    for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
    {
      scalars->InsertNextValue(10.0 * i);
    }
    grid->GetPointData()->SetScalars(scalars);
    Scene()->NewResultObject(grid, "grid");
    Scene()->GetRenderer()->ResetCamera();
  }

  CMainFrame* Frame() const { return this->App->GetMainFrame(); }
  CChildView* View() const { return Frame()->GetView(); }
  C3DScene* Scene() const { return View()->GetScene(); }
  QWidget* VTKWidget() const { return View()->GetVTKWidget(); }

  // Declared before App: members are destroyed in reverse order, so the folder outlives the
  // program that reads from it.
  QTemporaryDir Dir;
  std::shared_ptr<CRecordedMessages> Messages = std::make_shared<CRecordedMessages>();
  std::unique_ptr<COrvaneApp> App;
  ScriptedDialogs* Dialogs = nullptr;
};

} // namespace orvane_test_app
