#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace orvane
{
/// How much a log line matters. The programs choose which levels they show:
/// orvane-cli prints Info and above on standard error (Debug with
/// --verbose, only Error with --quiet); the desktop program shows them in
/// its log pane.
enum class LogLevel : int
{
  Debug = 0,   ///< details for developers (parameters, stage internals)
  Info = 1,    ///< progress of long work, what an operation did
  Warning = 2, ///< something the user may want to know; the work goes on
  Error = 3,   ///< the work failed
};

/// "debug", "info", "warning" or "error".
const char* LogLevelName(LogLevel level);

/// Where log lines go. Write may be called from any thread, but never from
/// two at once for the same sink (the log serialises the calls).
class LogSink
{
public:
  virtual ~LogSink();
  virtual void Write(LogLevel level, const std::string& text) = 0;
  /// Whether lines of `level` are shown at all; work done only for a log
  /// line (an energy, a count) is skipped when they are not. Every level
  /// by default.
  virtual bool Wants(LogLevel level) const;
};

/// Writes every line of `level` and above to a stream, one per line, with
/// "warning: " or "error: " in front of those levels.
class StreamLogSink : public LogSink
{
public:
  StreamLogSink(std::ostream& stream, LogLevel threshold);
  void Write(LogLevel level, const std::string& text) override;
  bool Wants(LogLevel level) const override { return level >= this->Threshold; }
  void SetThreshold(LogLevel threshold) { this->Threshold = threshold; }

private:
  std::ostream& Stream;
  LogLevel Threshold;
};

/// Keeps every line in order; for tests and callers that show the log
/// afterwards.
class RecordingLogSink : public LogSink
{
public:
  struct Entry
  {
    LogLevel Level;
    std::string Text;
  };
  void Write(LogLevel level, const std::string& text) override;
  /// A copy of the lines so far.
  std::vector<Entry> Entries() const;
  /// The lines of `level` and above, each ended by "\n".
  std::string Text(LogLevel threshold = LogLevel::Debug) const;
  /// Whether some line of `level` and above contains `part`.
  bool Contains(const std::string& part, LogLevel threshold = LogLevel::Debug) const;
  void Clear();

private:
  mutable std::mutex Lock;
  std::vector<Entry> Lines;
};

/// Sends one line to the process-wide sink. Without a sink (the default in
/// the libraries) lines are dropped; the programs install theirs at start.
void Log(LogLevel level, const std::string& text);

/// Whether the process-wide sink shows lines of `level` (false without a
/// sink).
bool LogWanted(LogLevel level);

/// Replaces the process-wide sink; returns the previous one. Null drops
/// every line.
std::shared_ptr<LogSink> SetLogSink(std::shared_ptr<LogSink> sink);

/// Installs a sink for the life of the object and puts the previous one
/// back afterwards. A RecordingLog in a test captures what the code under
/// test logs.
class ScopedLogSink
{
public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
  std::shared_ptr<LogSink> Previous;
};

/// A RecordingLogSink installed for the life of the object.
class RecordingLog
{
public:
  RecordingLog();
  ~RecordingLog();
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;
  RecordingLogSink& operator*() const { return *this->Sink; }
  RecordingLogSink* operator->() const { return this->Sink.get(); }

private:
  std::shared_ptr<RecordingLogSink> Sink;
  std::shared_ptr<LogSink> Previous;
};

/// One log line built with <<, sent when the statement ends:
///   orvane::LogInfo() << "Cliques: " << n;
/// Text with line breaks is sent as one line per part.
class LogLine
{
public:
  explicit LogLine(LogLevel level)
    : Level(level)
  {
  }
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  template<typename T>
  LogLine& operator<<(const T& value)
  {
    this->Stream << value;
    return *this;
  }
  /// Stream manipulators (std::setprecision, std::fixed, ...).
  LogLine& operator<<(std::ios_base& (*manipulator)(std::ios_base&))
  {
    this->Stream << manipulator;
    return *this;
  }

private:
  LogLevel Level;
  std::ostringstream Stream;
};

inline LogLine LogDebug()
{
  return LogLine(LogLevel::Debug);
}
inline LogLine LogInfo()
{
  return LogLine(LogLevel::Info);
}
inline LogLine LogWarning()
{
  return LogLine(LogLevel::Warning);
}
inline LogLine LogError()
{
  return LogLine(LogLevel::Error);
}
} // namespace orvane
