#pragma once

#include <string>
#include <vector>

namespace orvane
{
/// How the program shows a message that needs the user's attention (a
/// failed operation's reason, a file that could not be read). Messages that
/// do not need it go to the log instead.
class CUserMessages
{
public:
  virtual ~CUserMessages();
  virtual void Show(const std::string& text) = 0;
};

/// Each message in a modal message box with an OK button, over the active
/// window.
class CMessageBoxes : public CUserMessages
{
public:
  void Show(const std::string& text) override;
};

/// Keeps every message in order; for tests.
class CRecordedMessages : public CUserMessages
{
public:
  void Show(const std::string& text) override { this->Messages.push_back(text); }
  std::vector<std::string> Messages;
};
} // namespace orvane
