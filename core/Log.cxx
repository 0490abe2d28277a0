#include "Log.h"

#include <ostream>
#include <utility>

namespace orvane
{
namespace
{
struct LogState
{
  std::mutex Lock;
  std::shared_ptr<LogSink> Sink;
};

LogState& State()
{
  static LogState state;
  return state;
}
} // namespace

const char* LogLevelName(LogLevel level)
{
  switch (level)
  {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

LogSink::~LogSink() = default;

StreamLogSink::StreamLogSink(std::ostream& stream, LogLevel threshold)
  : Stream(stream)
  , Threshold(threshold)
{
}

void StreamLogSink::Write(LogLevel level, const std::string& text)
{
  if (level < this->Threshold)
  {
    return;
  }
  if (level == LogLevel::Warning || level == LogLevel::Error)
  {
    this->Stream << LogLevelName(level) << ": ";
  }
  this->Stream << text << '\n';
  this->Stream.flush();
}

void RecordingLogSink::Write(LogLevel level, const std::string& text)
{
  std::lock_guard<std::mutex> lock(this->Lock);
  this->Lines.push_back({ level, text });
}

std::vector<RecordingLogSink::Entry> RecordingLogSink::Entries() const
{
  std::lock_guard<std::mutex> lock(this->Lock);
  return this->Lines;
}

std::string RecordingLogSink::Text(LogLevel threshold) const
{
  std::lock_guard<std::mutex> lock(this->Lock);
  std::string text;
  for (const Entry& entry : this->Lines)
  {
    if (entry.Level >= threshold)
    {
      text += entry.Text;
      text += '\n';
    }
  }
  return text;
}

bool RecordingLogSink::Contains(const std::string& part, LogLevel threshold) const
{
  std::lock_guard<std::mutex> lock(this->Lock);
  for (const Entry& entry : this->Lines)
  {
    if (entry.Level >= threshold && entry.Text.find(part) != std::string::npos)
    {
      return true;
    }
  }
  return false;
}

void RecordingLogSink::Clear()
{
  std::lock_guard<std::mutex> lock(this->Lock);
  this->Lines.clear();
}

void Log(LogLevel level, const std::string& text)
{
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.Sink)
  {
    state.Sink->Write(level, text);
  }
}

bool LogSink::Wants(LogLevel) const
{
  return true;
}

bool LogWanted(LogLevel level)
{
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  return state.Sink && state.Sink->Wants(level);
}

std::shared_ptr<LogSink> SetLogSink(std::shared_ptr<LogSink> sink)
{
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.Lock);
  std::swap(state.Sink, sink);
  return sink;
}

ScopedLogSink::ScopedLogSink(std::shared_ptr<LogSink> sink)
  : Previous(SetLogSink(std::move(sink)))
{
}

ScopedLogSink::~ScopedLogSink()
{
  SetLogSink(std::move(this->Previous));
}

RecordingLog::RecordingLog()
  : Sink(std::make_shared<RecordingLogSink>())
  , Previous(SetLogSink(this->Sink))
{
}

RecordingLog::~RecordingLog()
{
  SetLogSink(std::move(this->Previous));
}

LogLine::~LogLine()
{
  const std::string text = this->Stream.str();
  std::string::size_type start = 0;
  while (start <= text.size())
  {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    // A trailing line break ends the line; it does not start an empty one.
    if (end > start || (end < text.size()))
    {
      Log(this->Level, text.substr(start, end - start));
    }
    start = end + 1;
  }
}
} // namespace orvane
