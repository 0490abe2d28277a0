#include "MessageSink.h"

#include <Log.h>

CMessageSink::~CMessageSink() = default;

void CLogMessageSink::ShowMessage(const std::string& text)
{
  orvane::Log(orvane::LogLevel::Warning, text);
}
