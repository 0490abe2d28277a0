#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QStyle;
class QWidget;

namespace orvane
{
class C3DScene;
class COperationForm;

/// A file chooser request: filter list in the "Name|*.a;*.b|...||" form of
/// the command table, default extension without dot, proposed file name.
struct CFileRequest
{
  bool Save = false;
  const char* Filter = "";
  const char* DefaultExtension = "";
  std::string ProposedName;
};

/// The small modal windows the commands open. The program uses Qt's
/// dialogs; tests put answers of their own in place.
class CShellDialogs
{
public:
  virtual ~CShellDialogs();

  /// An open or save chooser; the chosen path, or empty when cancelled.
  virtual std::string ChooseFile(QWidget* parent, const CFileRequest& request);
  /// An open chooser that takes several existing files at once; the chosen
  /// paths, or none when cancelled.
  virtual std::vector<std::string> ChooseFiles(QWidget* parent, const CFileRequest& request);

  /// The "Annotate and Manipulate" dialog: the line "Select object to
  /// annotate or manipulate" and one object chooser. The chosen index, or
  /// -1 when cancelled.
  virtual int ChooseObject(QWidget* parent, const C3DScene& scene);

  /// The colour chooser, starting at black. On OK fills `rgb` (0..255) and
  /// returns true.
  virtual bool ChooseColor(QWidget* parent, int rgb[3]);

  /// The about box.
  virtual void ShowAbout(QWidget* parent);

  /// The program's guide, the Markdown file `path`, in a window of its own.
  virtual void ShowHelp(QWidget* parent, const std::string& path);

  /// An operation's dialog; true when the user pressed OK (the form's
  /// fields are then checked).
  virtual bool EditOperation(QWidget* parent, COperationForm& form);

  /// The "Surface Values" window on `scene`, starting at object `object`;
  /// `report` (the report of the operation that made the object, say the
  /// ICP's figures and matrix) is shown above the statistics when given.
  virtual void ShowSurfaceValues(
    QWidget* parent, const C3DScene& scene, int object, const std::string& report);
};

/// The object chooser lines: "1 : name", "2 : name", ...
QStringList ObjectChooserLines(const C3DScene& scene);

/// The about box: program icon, "Orvane", three lines of credits, OK.
class CAboutDlg : public QDialog
{
  Q_OBJECT

public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

/// The program icon, drawn in code: a shaded sphere.
QIcon OrvaneIcon();

/// A toolbar icon: a QStyle::StandardPixmap, or a DrawnIcon of the command
/// table, drawn for the toolbar's 16 by 15 buttons.
QIcon ToolbarIcon(const QStyle& style, int icon);
} // namespace orvane
