#pragma once

#include <QString>

#include <string>
#include <vector>

class QSettings;

namespace orvane
{
/// What the program remembers between runs (window size, panel layout,
/// recent files, the last folder of a file chooser), in the user's
/// configuration folder (~/.config/orvane/orvane.ini).
QSettings& ProgramSettings();

/// The files read most recently, newest first, at most MaximumRecentFiles.
std::vector<std::string> RecentFiles();
/// Puts `path` (made absolute) at the front of the recent files.
void AddRecentFile(const std::string& path);
constexpr int MaximumRecentFiles = 10;

/// The folder the last file chooser ended in; empty before the first.
QString LastFolder();
void SetLastFolder(const QString& folder);
} // namespace orvane
