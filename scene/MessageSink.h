#pragma once

#include <string>
#include <vector>

namespace orvane
{
/// Receives the messages that scene operations address to the user
/// ("Selected object not valid!", "No plane!", ...). The desktop program
/// shows them in message boxes, the command-line tool prints them and tests
/// record them. Diagnostics that do not need the user's attention go to the
/// log of core/ instead.
class CMessageSink
{
public:
  virtual ~CMessageSink();
  virtual void ShowMessage(const std::string& text) = 0;
};

/// Sends every message to the log (at Warning level); the scene's sink
/// until another is set.
class CLogMessageSink : public CMessageSink
{
public:
  void ShowMessage(const std::string& text) override;
};

/// Keeps every message in order; used by tests and batch callers.
class CRecordingMessageSink : public CMessageSink
{
public:
  void ShowMessage(const std::string& text) override { this->Messages.push_back(text); }
  std::vector<std::string> Messages;
};
} // namespace orvane
