/*
 * Opens the program's small windows and draws its icons. The choosers run a modal dialog and turn
 * the outcome into plain values, with an empty result, -1 or false for a cancel. Both file
 * choosers share one remembered folder: they start in it when there is one and store it again only
 * after an accepted choice. The help window is the exception to the modal pattern, as it stays
 * open after the call returns.
 */
#include "ShellDialogs.h"

#include "AppStartup.h"
#include "C3DScene.h"
#include "CommandTable.h"
#include "ProgramSettings.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRadialGradient>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace orvane
{
CShellDialogs::~CShellDialogs() = default;

std::string CShellDialogs::ChooseFile(QWidget* parent, const CFileRequest& request)
{
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilter(ToQtFilter(request.Filter));
  // Qt adds this to a typed name that has no extension; an empty suffix adds nothing.
  dialog.setDefaultSuffix(QString::fromLatin1(request.DefaultExtension));
  if (!LastFolder().isEmpty())
  {
    dialog.setDirectory(LastFolder());
  }
  if (!request.ProposedName.empty())
  {
    // Comes after setDirectory, so that a bare name is proposed within the remembered folder.
    dialog.selectFile(QString::fromStdString(request.ProposedName));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
  {
    return std::string();
  }
  // Stores the folder the user ended in, which may differ from the one the chooser started in.
  SetLastFolder(dialog.directory().absolutePath());
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::vector<std::string> CShellDialogs::ChooseFiles(QWidget* parent, const CFileRequest& request)
{
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(ToQtFilter(request.Filter));
  if (!LastFolder().isEmpty())
  {
    dialog.setDirectory(LastFolder());
  }
  std::vector<std::string> paths;
  if (dialog.exec() != QDialog::Accepted)
  {
    return paths;
  }
  SetLastFolder(dialog.directory().absolutePath());
  for (const QString& file : dialog.selectedFiles())
  {
    paths.push_back(QFile::encodeName(file).toStdString());
  }
  return paths;
}

// Line i must stand for object i, because callers use the chooser's index as the object index;
// skipping or sorting lines would pick the wrong object. Only the number shown is one higher:
// object 0 named "skull" reads "1 : skull".
QStringList ObjectChooserLines(const C3DScene& scene)
{
  QStringList lines;
  for (int i = 0; i < scene.GetNumberOfObjects(); ++i)
  {
    // The name goes in with the last arg call, so a "%1" inside a name is not taken for a place to
    // fill.
    lines << QStringLiteral("%1 : %2").arg(i + 1).arg(
      QString::fromLocal8Bit(scene.GetSurfaceName(static_cast<unsigned int>(i)).c_str()));
  }
  return lines;
}

int CShellDialogs::ChooseObject(QWidget* parent, const C3DScene& scene)
{
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Annotate and Manipulate"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("Select object to annotate or manipulate")));
  // Made without a parent; the dialog's layout hands it to the dialog, which deletes it.
  auto* chooser = new QComboBox;
  chooser->addItems(ObjectChooserLines(scene));
  layout->addWidget(chooser);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted)
  {
    return -1;
  }
  // An empty scene gives an empty chooser, whose index is -1, the same answer as a cancel.
  return chooser->currentIndex();
}

bool CShellDialogs::ChooseColor(QWidget* parent, int rgb[3])
{
  const QColor color = QColorDialog::getColor(Qt::black, parent);
  // An invalid colour is how Qt reports a cancel; rgb then keeps its old values.
  if (!color.isValid())
  {
    return false;
  }
  rgb[0] = color.red();
  rgb[1] = color.green();
  rgb[2] = color.blue();
  return true;
}

void CShellDialogs::ShowAbout(QWidget* parent)
{
  CAboutDlg about(parent);
  about.exec();
}

void CShellDialogs::ShowHelp(QWidget* parent, const std::string& path)
{
  QFile file(QFile::decodeName(path.c_str()));
  // If the guide can't be opened, the call ends without a window.
  if (!file.open(QIODevice::ReadOnly))
  {
    return;
  }
  auto* window = new QDialog(parent);
  // The window is shown without blocking, so it lives on the heap and deletes itself when closed,
  // or goes with its parent if that is destroyed first.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Orvane guide"));
  auto* browser = new QTextBrowser(window);
  browser->setOpenExternalLinks(true);
  browser->setMarkdown(QString::fromUtf8(file.readAll()));
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(browser);
  window->resize(760, 640);
  window->show();
}

CAboutDlg::CAboutDlg(QWidget* parent)
  : QDialog(parent)
{
  this->setWindowTitle(QStringLiteral("About Orvane"));
  auto* icon = new QLabel;
  icon->setPixmap(OrvaneIcon().pixmap(32, 32));
  auto* text = new QLabel(QString::fromStdString(MakeWindowTitle(ORVANE_VERSION_MAJOR,
                            ORVANE_VERSION_MINOR, ORVANE_VERSION_PATCH, ORVANE_VERSION_TWEAK)) +
    QStringLiteral("\n\n"
                   "Viewing, processing, registration and reconstruction\n"
                   "of 3D surfaces and point clouds.\n"
                   "Built with Qt and the Visualization Toolkit."));
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // The labels and buttons have no parent until this layout takes them into the dialog, which then
  // deletes them.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

QIcon OrvaneIcon()
{
  QIcon icon;
  // Each size is drawn afresh instead of scaled, which keeps the small icons sharp.
  for (int size : { 16, 32, 64 })
  {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight sits up and left of the middle: at size 32 its centre is (11.2, 11.2) and its
    // radius 19.2.
    QRadialGradient shade(size * 0.35, size * 0.35, size * 0.6);
    shade.setColorAt(0.0, QColor(230, 240, 255));
    shade.setColorAt(0.5, QColor(60, 130, 200));
    shade.setColorAt(1.0, QColor(20, 40, 90));
    painter.setBrush(shade);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Numbers from 0 up go to the style, so the drawn icons need negative ones. A negative number that
// matches no branch gives a fully transparent icon.
QIcon ToolbarIcon(const QStyle& style, int icon)
{
  if (icon >= 0)
  {
    return style.standardIcon(static_cast<QStyle::StandardPixmap>(icon));
  }
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (icon == ScreenshotIcon)
  {
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    painter.setBrush(QColor(90, 90, 100));
    // Half-pixel coordinates centre the one-pixel outline on whole pixels, so antialiasing does
    // not spread it over two.
    painter.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
    painter.drawRect(QRectF(5.5, 2.5, 5, 2));
    painter.setBrush(QColor(120, 190, 240));
    painter.drawEllipse(QRectF(5, 6, 6, 6));
  }
  else if (icon == HelpIcon)
  {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 100, 190));
    painter.drawEllipse(QRectF(0.5, 0, 15, 15));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    // Set in pixels, so the question mark fits the 15-pixel disc whatever the screen's resolution.
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(QRectF(0.5, 0, 15, 15), Qt::AlignCenter, QStringLiteral("?"));
  }
  painter.end();
  return QIcon(pixmap);
}
} // namespace orvane
