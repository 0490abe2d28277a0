/*
 * Reads the text in the local 8-bit encoding and holds up the caller until the box is closed.
 */
#include "UserMessages.h"

#include <QApplication>
#include <QMessageBox>

namespace orvane
{
CUserMessages::~CUserMessages() = default;

void CMessageBoxes::Show(const std::string& text)
{
  QMessageBox box(QMessageBox::Information, QStringLiteral("Orvane"),
    QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}
} // namespace orvane
