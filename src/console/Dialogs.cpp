/*
 * Puts the console's questions and messages to the administrator through Qt dialogs, or to the
 * test hook when one is set. The functions that ask look at Hook() first and build no Qt dialog
 * when it answers, so a test run does not wait for a person. Cancelling comes back as an empty
 * optional, an empty string or false, not as an exception. What a command raises, a failed
 * CopyFileWithProgress included, ends in ShowMessage when the command runs under RunCommand.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QUrl>
#include <memory>
#include <stdexcept>

#include "core/FileCopy.h"

namespace quorin {

namespace {

// A function-local static is built on first use, so a hook can be set even while other globals are
// still being initialised.
TDialogHook& Hook() {
  static TDialogHook hook;
  return hook;
}

// Indexed by the value of TMessageKind, so the order must stay that of the enum: Confirmation is 3
// and gets the fourth caption.
const char* const kCaptions[] = {"错误", "警告", "提示", "确认"};

}  // namespace

void SetDialogHook(TDialogHook hook) {
  Hook() = std::move(hook);
}

bool ShowMessage(QWidget* parent, TMessageKind kind, const QString& text, bool yesNo) {
  const QString caption = QString::fromUtf8(kCaptions[static_cast<int>(kind)]);
  if (Hook()) {
    // No answer, or any text but these two words, counts as a refusal.
    const auto answer = Hook()(caption, text);
    return answer && (*answer == "yes" || *answer == "ok");
  }
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (kind) {
    case TMessageKind::Error:
      icon = QMessageBox::Critical;
      break;
    case TMessageKind::Warning:
      icon = QMessageBox::Warning;
      break;
    case TMessageKind::Information:
      icon = QMessageBox::Information;
      break;
    case TMessageKind::Confirmation:
      icon = QMessageBox::Question;
      break;
  }
  QMessageBox box(icon, caption, text, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  parent);
  // Escape stands for the only button of an OK box, which therefore gives true however it is
  // closed; for a Yes/No box it means No.
  const int result = box.exec();
  return result == QMessageBox::Yes || result == QMessageBox::Ok;
}

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& suggestion, bool secret) {
  if (Hook()) return Hook()(caption, prompt);
  QInputDialog dialog(parent);
  if (secret) dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setWindowTitle(caption);
  dialog.setLabelText(prompt);
  dialog.setTextValue(suggestion);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().left(255);
}

std::optional<QString> AskFile(QWidget* parent, bool save, const QString& title,
                               const QString& filter, const QString& start) {
  if (Hook()) return Hook()(title, start);
  const QString file = save ? QFileDialog::getSaveFileName(parent, title, start, filter)
                            : QFileDialog::getOpenFileName(parent, title, start, filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QColor> AskColour(QWidget* parent, const QString& caption) {
  if (Hook()) {
    const auto answer = Hook()(caption, QString());
    if (!answer) return std::nullopt;
    return QColor::fromString(*answer);
  }
  const QColor colour = QColorDialog::getColor(Qt::black, parent, caption);
  if (!colour.isValid()) return std::nullopt;
  return colour;
}

namespace {

// "JPEG (*.jpg;*.jpe)|*.jpg;*.jpe|GIF (*.gif)|*.gif" as Qt writes it:
// "JPEG (*.jpg *.jpe);;GIF (*.gif)".
QString QtFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList qt;
  // Parts come in pairs of description and patterns. The bound i + 1 drops a last description
  // without patterns and turns an empty filter into an empty result.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    // Cut at the bracket, because the patterns are added again from the second part of the pair.
    if (const qsizetype open = description.indexOf('('); open >= 0)
      description = description.left(open);
    qt << description.trimmed() + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  return qt.join(";;");
}

}  // namespace

QString TOpenFileDialog::Run(QWidget* parent, const QString& title, const QString& filter) {
  QString file;
  if (Hook())
    file = Hook()(title, filter).value_or(QString());
  else
    file = QFileDialog::getOpenFileName(parent, title, folder_, QtFilter(filter));
  // Cancelling leaves the remembered folder alone; a hook's answer moves it just as a real choice
  // does.
  if (!file.isEmpty()) folder_ = QFileInfo(file).absolutePath();
  return file;
}

std::function<void()> ProgressTick(QWidget* parent) {
  // A std::function must be copyable, so its copies share one dialog through this pointer.
  auto progress = std::make_shared<QProgressDialog>(parent);
  progress->setCancelButton(nullptr);
  progress->setRange(1, 2048);
  progress->setMinimumDuration(500);
  return [progress] {
    // The remainder wraps the value within the range: 2047 gives 2048, and 2048 gives 1. Events
    // are handled by hand afterwards because the running copy keeps this thread from its event
    // loop.
    progress->setValue(progress->value() % 2048 + 1);  // activity, not a share
    QApplication::processEvents();
  };
}

void CopyFileWithProgress(QWidget* parent, const QString& source, const QString& destination) {
  std::string error;
  if (!CopyFileWhole(source.toStdString(), destination.toStdString(), error, ProgressTick(parent)))
    throw std::runtime_error(error);
}

void OpenUrl(const QString& address) {
  if (Hook()) {
    Hook()(QString::fromUtf8("打开网址"), address);
    return;
  }
  QDesktopServices::openUrl(QUrl(address));
}

// True means the command ran to its end, even if it returned early without doing anything.
// Exceptions not derived from std::exception pass through.
bool RunCommand(QWidget* parent, const std::function<void()>& command) {
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    ShowMessage(parent, TMessageKind::Error, QString::fromUtf8(e.what()));
    return false;
  }
}

}  // namespace quorin
