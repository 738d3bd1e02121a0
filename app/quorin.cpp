// quorin: the administrator's console.
//
//   quorin [--home DIR] [--port N] [--passphrase-file FILE] [--screenshot FILE]
//
// Options as quorind's (DIR defaults to the executable's folder). A second
// console on the same home folder brings the first to the front and ends.
// --screenshot saves a picture of the main window once it shows, then closes.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <iostream>

#include "console/MainWindow.h"
#include "console/SingleInstance.h"
#include "core/Text.h"

using namespace quorin;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromUtf8("Varneq投票在线"));
  TStartUpOptions options;
  options.Home = std::filesystem::canonical("/proc/self/exe").parent_path();
  options.Assets = QUORIN_ASSETS_DIR;
  options.LogBaseName = "quorin";
  QString screenshot;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const QString& a = args[i];
    const std::string v = args[i + 1].toStdString();
    if (a == "--home")
      options.Home = v;
    else if (a == "--passphrase-file")
      options.PassphraseFile = v;
    else if (a == "--screenshot")
      screenshot = args[i + 1];
    else if (a == "--port" && IsInteger(v))
      options.Port = static_cast<int>(*ParseInteger(v));
    else {
      std::cerr
          << "usage: quorin [--home DIR] [--port N] [--passphrase-file FILE] [--screenshot FILE]\n";
      return 2;
    }
  }
  const QString name = InstanceName(QString::fromStdString(options.Home.string()));
  if (HandOverToRunningCopy(name)) return 0;

  TfrmMain window(options);
  if (!window.StartedUp()) return 0;  // the reason was shown; nothing is saved
  TInstanceServer instances(name);
  QObject::connect(&instances, &TInstanceServer::activated, &window, &TfrmMain::BringToFront);
  // The window first shows over the screen's work area.
  if (QScreen* screen = window.screen()) window.setGeometry(screen->availableGeometry());
  window.show();
  if (!screenshot.isEmpty())
    QTimer::singleShot(800, &window, [&window, screenshot] {
      window.grab().save(screenshot);
      window.close();
    });
  return app.exec();
}
