/*
 * Keeps the remembered values in one shared settings object, created at the first call, with each
 * accessor reading or writing a single key. Paths are stored as Qt strings and converted to and
 * from file-name bytes at the edges.
 */
#include "ProgramSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace orvane
{
QSettings& ProgramSettings()
{
  static QSettings settings(
    QSettings::IniFormat, QSettings::UserScope, QStringLiteral("orvane"), QStringLiteral("orvane"));
  return settings;
}

std::vector<std::string> RecentFiles()
{
  std::vector<std::string> files;
  for (const QString& file : ProgramSettings().value(QStringLiteral("RecentFiles")).toStringList())
  {
    files.push_back(QFile::encodeName(file).toStdString());
  }
  return files;
}

void AddRecentFile(const std::string& path)
{
  const QString file = QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath();
  QStringList files = ProgramSettings().value(QStringLiteral("RecentFiles")).toStringList();
  // Removing before prepending moves a file read again to the front instead of listing it twice.
  files.removeAll(file);
  files.prepend(file);
  while (files.size() > MaximumRecentFiles)
  {
    files.removeLast();
  }
  ProgramSettings().setValue(QStringLiteral("RecentFiles"), files);
}

QString LastFolder()
{
  return ProgramSettings().value(QStringLiteral("LastFolder")).toString();
}

void SetLastFolder(const QString& folder)
{
  ProgramSettings().setValue(QStringLiteral("LastFolder"), folder);
}
} // namespace orvane
