#pragma once

#include "MessageSink.h"

namespace orvane
{
/// Shows each scene message in a modal message box with an OK button, over
/// the active window.
class CMessageBoxSink : public CMessageSink
{
public:
  void ShowMessage(const std::string& text) override;
};
} // namespace orvane
