#include "Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <stdexcept>

namespace quorin {

namespace {

TDialogHook& Hook() {
  static TDialogHook hook;
  return hook;
}

const char* const kCaptions[] = {"错误", "警告", "提示", "确认"};

}  // namespace

void SetDialogHook(TDialogHook hook) {
  Hook() = std::move(hook);
}

bool ShowMessage(QWidget* parent, TMessageKind kind, const QString& text, bool yesNo) {
  const QString caption = QString::fromUtf8(kCaptions[static_cast<int>(kind)]);
  if (Hook()) {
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
  const int result = box.exec();
  return result == QMessageBox::Yes || result == QMessageBox::Ok;
}

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& suggestion) {
  if (Hook()) return Hook()(caption, prompt);
  QInputDialog dialog(parent);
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

QString TOpenFileDialog::Run(QWidget* parent, const QString& title, const QString& filter) {
  const QString file = QFileDialog::getOpenFileName(parent, title, folder_, filter);
  if (!file.isEmpty()) folder_ = QFileInfo(file).absolutePath();
  return file;
}

void CopyFileWithProgress(QWidget* parent, const QString& source, const QString& destination) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot open file " + source.toStdString());
  QFile out(destination);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("Cannot create file " + destination.toStdString());
  QProgressDialog progress(parent);
  progress.setCancelButton(nullptr);
  progress.setRange(1, 2048);
  progress.setMinimumDuration(500);
  // A partial copy is removed, so nothing looks finished; only a plain file
  // is (never a device such as /dev/full).
  const bool plainFile = QFileInfo(destination).isFile();
  auto fail = [&](const std::string& why) {
    out.close();
    if (plainFile) QFile::remove(destination);
    throw std::runtime_error(why);
  };
  char block[2048];
  for (;;) {
    const qint64 n = in.read(block, sizeof block);
    if (n < 0) fail("Cannot read file " + source.toStdString());
    if (n == 0) break;
    if (out.write(block, n) != n || !out.flush())
      fail("Cannot write file " + destination.toStdString() + " (disk full?)");
    // One step per block, back to 1 after 2048: activity, not a share.
    progress.setValue(progress.value() % 2048 + 1);
    QApplication::processEvents();
  }
  out.close();
  if (out.error() != QFileDevice::NoError) fail("Cannot write file " + destination.toStdString());
}

}  // namespace quorin
