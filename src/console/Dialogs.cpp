#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <memory>
#include <stdexcept>

#include "core/FileCopy.h"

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

std::function<void()> ProgressTick(QWidget* parent) {
  auto progress = std::make_shared<QProgressDialog>(parent);
  progress->setCancelButton(nullptr);
  progress->setRange(1, 2048);
  progress->setMinimumDuration(500);
  return [progress] {
    progress->setValue(progress->value() % 2048 + 1);  // activity, not a share
    QApplication::processEvents();
  };
}

void CopyFileWithProgress(QWidget* parent, const QString& source, const QString& destination) {
  std::string error;
  if (!CopyFileWhole(source.toStdString(), destination.toStdString(), error, ProgressTick(parent)))
    throw std::runtime_error(error);
}

}  // namespace quorin
