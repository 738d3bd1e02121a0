/*
 * Derives a socket name from the home folder, lets a second start signal the first through it, and
 * answers such signals in the running copy.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace quorin {

QString InstanceName(const QString& homeFolder) {
  // The absolute path gives relative and full spellings of a folder the same name. 20 hex digits,
  // 10 bytes of the hash, keep the socket name short.
  const QByteArray path = QDir(homeFolder).absolutePath().toUtf8();
  return "quorin-" + QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(20);
}

bool HandOverToRunningCopy(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(1000)) return false;
  // From here on the result is true: the connection decides, and the waits are not checked.
  socket.write("show\n");
  socket.waitForBytesWritten(1000);
  socket.waitForReadyRead(1000);  // the running copy answers once it is in front
  return true;
}

// Create this only after HandOverToRunningCopy() returned false, because on Unix removeServer()
// would also take the name from a running copy.
TInstanceServer::TInstanceServer(const QString& name, QObject* parent) : QObject(parent) {
  QLocalServer::removeServer(name);  // a socket left by a copy that crashed
  server_.listen(name);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      connect(client, &QLocalSocket::readyRead, client, [this, client] {
        client->readAll();
        emit activated();
        client->write("ok\n");
        client->flush();
        client->disconnectFromServer();
      });
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    }
  });
}

}  // namespace quorin
