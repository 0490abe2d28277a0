#include "MessageSink.h"

#include <Log.h>

namespace orvane
{
CMessageSink::~CMessageSink() = default;

void CLogMessageSink::ShowMessage(const std::string& text)
{
  orvane::Log(orvane::LogLevel::Warning, text);
}
} // namespace orvane
