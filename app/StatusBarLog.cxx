/*
 * Passes each log line of Info or above to the widgets, from whatever thread it comes. The lock
 * guards only the history; the widgets get queued calls that carry copies of the texts and run
 * later in the widgets' own thread.
 */
#include "StatusBarLog.h"

#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QString>

#include <iostream>

namespace orvane
{
CStatusBarLog::CStatusBarLog(QLabel* label, QPlainTextEdit* pane)
  : Label(label)
  , Pane(pane)
{
}

void CStatusBarLog::Write(orvane::LogLevel level, const std::string& text)
{
  if (level < orvane::LogLevel::Info)
  {
    return;
  }
  if (level >= orvane::LogLevel::Warning)
  {
    std::cerr << orvane::LogLevelName(level) << ": " << text << std::endl;
  }
  const std::string line = level >= orvane::LogLevel::Warning
    ? std::string(orvane::LogLevelName(level)) + ": " + text
    : text;
  QString history;
  {
    std::lock_guard<std::mutex> lock(this->Lock);
    this->History.push_back(line);
    while (this->History.size() > HistoryLines)
    {
      this->History.pop_front();
    }
    // Joined under the lock into a separate string, so the queued call needs no access to History.
    for (const std::string& entry : this->History)
    {
      history += (history.isEmpty() ? "" : "\n") + QString::fromStdString(entry);
    }
  }
  const QString shown = QString::fromStdString(line);
  QPointer<QPlainTextEdit> pane = this->Pane;
  if (pane)
  {
    QMetaObject::invokeMethod(
      pane,
      [pane, shown]() {
        // Tested again, as the pane may be destroyed between posting the call and running it.
        if (pane)
        {
          pane->appendPlainText(shown);
        }
      },
      Qt::QueuedConnection);
  }
  QPointer<QLabel> label = this->Label;
  if (!label)
  {
    return;
  }
  QMetaObject::invokeMethod(
    label,
    [label, shown, history]() {
      if (label)
      {
        label->setText(shown);
        label->setToolTip(history);
      }
    },
    Qt::QueuedConnection);
}
} // namespace orvane
