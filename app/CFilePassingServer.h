#pragma once

#include <QObject>

#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace orvane
{
/// Receives files from other processes of the same user over the local
/// socket of FilePassing.h. Each complete message is handed to the
/// callbacks after its connection has been closed, so a sender never waits
/// for the file to be read. Connections from another user are dropped, as
/// are connections that send nothing within a few seconds.
class CFilePassingServer : public QObject
{
  Q_OBJECT

public:
  struct Callbacks
  {
    std::function<void(const std::string& path)> FileReceived;
    std::function<void()> EmptyMessage;
    std::function<void()> MalformedMessage;
  };

  explicit CFilePassingServer(Callbacks callbacks, QObject* parent = nullptr);
  ~CFilePassingServer() override;

  /// Starts listening at the user's socket path. Returns false, with the
  /// reason in `problem`, when the path cannot be used or another running
  /// program already receives files there.
  bool Listen(std::string* problem);

  /// The socket path while listening, otherwise empty.
  const std::string& GetSocketPath() const { return this->SocketPath; }

private:
  void Accept();
  void Read(QLocalSocket* socket, bool finished);

  Callbacks Handlers;
  QLocalServer* Server = nullptr;
  std::string SocketPath;
  int LockDescriptor = -1;
};
} // namespace orvane
