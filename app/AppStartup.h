#pragma once

#include <map>
#include <string>

// Start-up rules of the desktop program that need neither Qt nor a display.

namespace orvane
{
/// The main window's title for a program version: "Orvane <major>.<minor>",
/// then ".<build>" when the build or the revision is not 0, then
/// ".<revision> (alpha)" when the revision is not 0.
std::string MakeWindowTitle(int major, int minor, int build, int revision);

/// A file name as given on the command line: white space around it is
/// dropped first, then double quotes around what remains.
std::string CleanArgument(const std::string& argument);

/// The entries of `[section]` in an INI file, keyed by lower-case name.
/// Section and key names compare without regard to case; white space around
/// names and values is dropped; lines starting with ';' or '#' are comments.
/// The first entry of a key wins. A missing file gives an empty map.
std::map<std::string, std::string> ReadIniSection(
  const std::string& path, const std::string& section);

/// The program's guide (README.md): installed under
/// <prefix>/share/doc/orvane beside <prefix>/bin, or beside the program, or
/// in the source folder of a build tree (`sourceReadme`). Empty when none
/// exists.
std::string FindHelpFile(const std::string& programDirectory, const std::string& sourceReadme);

/// What Orvane.ini (section "settings") holds for the program.
struct COrvaneSettings
{
  int ColorBar = 0;                   ///< colour preset number of the lookup table
  int PointSize = 0;                  ///< default point size of new objects
  double Background[3] = { 0, 0, 0 }; ///< renderer background on 0..1
};

/// Reads the settings file; missing keys keep their defaults. The background
/// is "R G B" on 0..255 and stays black unless three numbers can be read.
COrvaneSettings ReadOrvaneSettings(const std::string& path);
} // namespace orvane
