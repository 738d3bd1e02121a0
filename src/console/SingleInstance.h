// One console per home folder, and a second start that brings the first to
// the front: the running console listens on a local socket named after its
// home folder; a new one first tries to hand over to it and then ends.
// (The databases themselves are guarded by the home folder's lock file, which
// also keeps the console and the headless server apart.)
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quorin {

// The local socket name for a home folder.
QString InstanceName(const QString& homeFolder);

// Asks a running console of that name to come to the front; true when one
// answered (the caller then ends).
bool HandOverToRunningCopy(const QString& name);

// Listens for later starts and signals `activated` for each.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceServer(const QString& name, QObject* parent = nullptr);
  bool Listening() const { return server_.isListening(); }

 signals:
  void activated();

 private:
  QLocalServer server_;
};

}  // namespace quorin
