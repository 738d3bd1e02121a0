// quorin: the administrator's console (options: quorin --help).
//
// One console per program folder: a later start on the same folder brings
// the running one to the front (also while it is still starting) and ends
// without a window of its own.
#include <QApplication>
#include <QScreen>
#include <QTimer>

#include "console/MainWindow.h"
#include "console/SingleInstance.h"
#include "program/commands/CommandLine.h"

using namespace quorin;

int main(int argc, char** argv) {
  // Help, version and mistakes are answered before any window system is needed.
  TCommandLine line;
  if (const auto exit = ReadCommandLine(TProgramKind::Console, argc, argv, line)) return *exit;
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromUtf8("Varneq投票在线"));
  const QString name = InstanceName(QString::fromStdString(line.Options.Home.string()));
  if (HandOverToRunningCopy(name)) return 0;
  TInstanceServer instances(name);  // listening before start-up: see above

  TfrmMain window(line.Options, &instances);
  if (!window.StartedUp()) return 0;  // the reason was shown; nothing is saved
  // The window first shows over the screen's work area.
  if (QScreen* screen = window.screen()) window.setGeometry(screen->availableGeometry());
  window.show();
  if (!line.Screenshot.empty()) {
    // The picture is of the window on top: the main window, or the dialog
    // --window opened (then every loop ends at once).
    const QString file = QString::fromStdString(line.Screenshot.string());
    QTimer::singleShot(800, &window, [&window, file] {
      QWidget* top = QApplication::activeModalWidget();
      (top ? top : static_cast<QWidget*>(&window))->grab().save(file);
      if (top)
        QApplication::exit(0);
      else
        window.close();
    });
  }
  if (!line.Window.empty())
    QTimer::singleShot(0, &window, [&window, &line] {
      if (!window.OpenNamedWindow(line.Window))
        ShowMessage(&window, TMessageKind::Error,
                    QString::fromUtf8("未知的窗口：") + QString::fromStdString(line.Window));
    });
  return app.exec();
}
