#include "CFilePassingServer.h"

#include <FilePassing.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <iostream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane
{
namespace
{
// A sender writes its few bytes at once; one that keeps a connection open
// longer than this is not going to finish.
const int ConnectionTimeoutMs = 5000;
const char BufferProperty[] = "orvaneBuffer";
} // namespace

CFilePassingServer::CFilePassingServer(Callbacks callbacks, QObject* parent)
  : QObject(parent)
  , Handlers(std::move(callbacks))
{
}

CFilePassingServer::~CFilePassingServer()
{
  if (this->Server)
  {
    this->Server->close(); // removes the socket file
  }
  if (this->LockDescriptor >= 0)
  {
    ::close(this->LockDescriptor);
  }
}

bool CFilePassingServer::Listen(std::string* problem)
{
  const std::string path = orvane::FilePassingSocketPath(true, problem);
  if (path.empty())
  {
    return false;
  }
  this->LockDescriptor = orvane::AcquireFilePassingLock(path);
  if (this->LockDescriptor < 0)
  {
    *problem = "another Orvane program receives files at " + path;
    return false;
  }
  // We hold the lock, so a socket file left there belongs to a program that
  // has ended. Anything that is not a socket is left alone.
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0)
  {
    if (!S_ISSOCK(info.st_mode))
    {
      *problem = path + " exists and is not a socket";
      return false;
    }
    ::unlink(path.c_str());
  }

  this->Server = new QLocalServer(this);
  // Qt binds in a private folder, sets the mode and then moves the socket
  // into place, so it is never reachable with a wider mode.
  this->Server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!this->Server->listen(QFile::decodeName(path.c_str())))
  {
    *problem = "cannot listen at " + path + ": " + this->Server->errorString().toStdString();
    delete this->Server;
    this->Server = nullptr;
    return false;
  }
  this->SocketPath = path;
  connect(this->Server, &QLocalServer::newConnection, this, &CFilePassingServer::Accept);
  return true;
}

void CFilePassingServer::Accept()
{
  while (QLocalSocket* socket = this->Server->nextPendingConnection())
  {
    if (!orvane::PeerIsCurrentUser(static_cast<int>(socket->socketDescriptor())))
    {
      std::cerr << "A file-passing connection from another user was refused" << std::endl;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setProperty(BufferProperty, QByteArray());
    connect(
      socket, &QLocalSocket::readyRead, this, [this, socket]() { this->Read(socket, false); });
    connect(
      socket, &QLocalSocket::disconnected, this, [this, socket]() { this->Read(socket, true); });
    QTimer::singleShot(ConnectionTimeoutMs, socket, [socket]() {
      std::cerr << "A file-passing connection sent no complete message in time" << std::endl;
      socket->disconnect();
      socket->abort();
      socket->deleteLater();
    });
    // Data may have arrived together with the connection.
    this->Read(socket, socket->state() != QLocalSocket::ConnectedState);
  }
}

void CFilePassingServer::Read(QLocalSocket* socket, bool finished)
{
  QByteArray buffer = socket->property(BufferProperty).toByteArray();
  // Never hold more than one message, whatever the sender writes.
  const qint64 room = static_cast<qint64>(orvane::MaxFilePassingMessage) - buffer.size();
  if (room > 0)
  {
    buffer += socket->read(room);
  }
  socket->setProperty(BufferProperty, buffer);

  const orvane::CFilePassingMessage message =
    orvane::ParseFilePassingMessage(std::vector<char>(buffer.begin(), buffer.end()), finished);
  if (message.Status == orvane::CFilePassingMessage::Incomplete)
  {
    return;
  }
  // Done with this connection: close it before acting, so that the sender
  // goes on while message boxes are open here.
  socket->disconnect();
  socket->abort();
  socket->deleteLater();

  switch (message.Status)
  {
    case orvane::CFilePassingMessage::Complete:
      if (this->Handlers.FileReceived)
      {
        this->Handlers.FileReceived(message.Path);
      }
      break;
    case orvane::CFilePassingMessage::Empty:
      if (this->Handlers.EmptyMessage)
      {
        this->Handlers.EmptyMessage();
      }
      break;
    case orvane::CFilePassingMessage::Malformed:
      if (this->Handlers.MalformedMessage)
      {
        this->Handlers.MalformedMessage();
      }
      break;
    case orvane::CFilePassingMessage::Incomplete:
      break;
  }
}
} // namespace orvane
