/*
 * Prepares start-up data from plain strings and files: the window title, a cleaned file argument,
 * the settings and the guide's path. ReadOrvaneSettings gets its entries from ReadIniSection,
 * which lower-cases keys, so lookups here must use lower-case names. Nothing is shared between
 * calls, and failed reads show up as empty or default results.
 */
#include "AppStartup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace orvane
{
namespace
{
bool IsSpace(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string Trim(const std::string& text)
{
  const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
  // For text of white space only, first is the end and last the beginning, so the comparison fails
  // and the result is empty.
  return first < last ? std::string(first, last) : std::string();
}

std::string Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
    [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

// Reads a leading integer the way the Windows profile functions do: anything
// after the digits is ignored; no digits at all gives `fallback`.
int ToInt(const std::map<std::string, std::string>& entries, const std::string& key, int fallback)
{
  const auto it = entries.find(key);
  if (it == entries.end())
  {
    return fallback;
  }
  const char* begin = it->second.c_str();
  char* end = nullptr;
  // strtol leaves errno alone on success, so it is cleared first to tell ERANGE from an older
  // error. "12px" gives 12; "px" stops at begin and gives the fallback.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < std::numeric_limits<int>::min() ||
    value > std::numeric_limits<int>::max())
  {
    return fallback;
  }
  return static_cast<int>(value);
}
} // namespace

std::string MakeWindowTitle(int major, int minor, int build, int revision)
{
  std::string title = "Orvane " + std::to_string(major) + "." + std::to_string(minor);
  if (build != 0 || revision != 0)
  {
    title += "." + std::to_string(build);
  }
  if (revision != 0)
  {
    title += "." + std::to_string(revision) + " (alpha)";
  }
  return title;
}

std::string CleanArgument(const std::string& argument)
{
  const std::string trimmed = Trim(argument);
  const std::string::size_type first = trimmed.find_first_not_of('"');
  // Nothing but quotes, or nothing at all, is left.
  if (first == std::string::npos)
  {
    return std::string();
  }
  const std::string::size_type last = trimmed.find_last_not_of('"');
  return trimmed.substr(first, last - first + 1);
}

std::map<std::string, std::string> ReadIniSection(
  const std::string& path, const std::string& section)
{
  std::map<std::string, std::string> entries;
  std::ifstream in(path);
  const std::string wanted = Lower(section);
  bool inSection = false;
  std::string line;
  while (std::getline(in, line))
  {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#')
    {
      continue;
    }
    if (line[0] == '[')
    {
      const std::string::size_type close = line.find(']');
      // A header without ']' ends the current section. A second header with the wanted name
      // resumes it, so repeated sections merge.
      inSection = close != std::string::npos && Lower(Trim(line.substr(1, close - 1))) == wanted;
      continue;
    }
    const std::string::size_type equals = line.find('=');
    if (inSection && equals != std::string::npos)
    {
      // The line is split at its first '=', so a value may contain more of them. emplace does
      // nothing for a key already present, which keeps the first entry.
      entries.emplace(Lower(Trim(line.substr(0, equals))), Trim(line.substr(equals + 1)));
    }
  }
  return entries;
}

COrvaneSettings ReadOrvaneSettings(const std::string& path)
{
  const std::map<std::string, std::string> entries = ReadIniSection(path, "settings");
  COrvaneSettings settings;
  settings.ColorBar = ToInt(entries, "colorbar", settings.ColorBar);
  settings.PointSize = ToInt(entries, "pointsize", settings.PointSize);
  const auto background = entries.find("backgroundcolor");
  if (background != entries.end())
  {
    std::istringstream in(background->second);
    // The numbers are collected here first, so that "10 20" changes no channel. A value of 51
    // becomes 0.2.
    int rgb[3];
    if (in >> rgb[0] >> rgb[1] >> rgb[2])
    {
      for (int i = 0; i < 3; ++i)
      {
        settings.Background[i] = rgb[i] / 255.0;
      }
    }
  }
  return settings;
}
std::string FindHelpFile(const std::string& programDirectory, const std::string& sourceReadme)
{
  // The directory is joined as it stands, so it must end in a slash: "/opt/bin/" gives
  // "/opt/bin/README.md".
  const std::vector<std::string> candidates = { programDirectory + "../share/doc/orvane/README.md",
    programDirectory + "README.md", sourceReadme };
  for (const std::string& candidate : candidates)
  {
    if (!candidate.empty() && std::ifstream(candidate).good())
    {
      return candidate;
    }
  }
  return std::string();
}
} // namespace orvane
