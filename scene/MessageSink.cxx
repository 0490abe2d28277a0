#include "MessageSink.h"

#include <iostream>

CMessageSink::~CMessageSink() = default;

void CStderrMessageSink::ShowMessage(const std::string& text)
{
  std::cerr << text << std::endl;
}
