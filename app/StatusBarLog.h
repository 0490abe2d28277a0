#pragma once

#include <Log.h>

#include <QPointer>

#include <deque>
#include <mutex>
#include <string>

class QLabel;
class QPlainTextEdit;

namespace orvane
{
/// The program's log: the last line of Info or above shown in a label of
/// the status bar (warnings and errors marked so), the recent lines as its
/// tooltip, every line in the log pane, and warnings and errors also on
/// standard error for a program started from a terminal. Lines may come from any thread; the label
/// is changed on the thread it lives in.
class CStatusBarLog : public orvane::LogSink
{
public:
  explicit CStatusBarLog(QLabel* label, QPlainTextEdit* pane = nullptr);
  void Write(orvane::LogLevel level, const std::string& text) override;

  /// How many recent lines the tooltip keeps.
  static constexpr std::size_t HistoryLines = 30;

private:
  QPointer<QLabel> Label;
  QPointer<QPlainTextEdit> Pane;
  std::mutex Lock;
  std::deque<std::string> History;
};
} // namespace orvane
