/*
 * Holds the caller of each message in a nested event loop until the user closes the box.
 */
#include "MessageBoxSink.h"

#include <QApplication>
#include <QMessageBox>

namespace orvane
{
void CMessageBoxSink::ShowMessage(const std::string& text)
{
  QMessageBox box(QMessageBox::Information, QStringLiteral("Orvane"),
    QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}
} // namespace orvane
