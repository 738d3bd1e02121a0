// The console's shared dialogs: the message box of four kinds, the text
// input dialog, the open-file dialog that remembers its folder, and the file
// copy with a progress dialog. Console thread only.
//
// Tests answer the dialogs through a hook instead of a person.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace quorin {

enum class TMessageKind { Error, Warning, Information, Confirmation };

// What a test answers instead of the administrator: the dialog's caption and
// text in, the answer out ("yes"/"no"/"ok" for message boxes, the entered
// text or nothing (cancel) for input dialogs).
using TDialogHook =
    std::function<std::optional<QString>(const QString& caption, const QString& text)>;
void SetDialogHook(TDialogHook hook);

// Shows a message. yesNo: the buttons Yes and No instead of OK. Returns true
// for OK or Yes.
bool ShowMessage(QWidget* parent, TMessageKind kind, const QString& text, bool yesNo = false);

// An input dialog; nothing when cancelled. At most 255 characters.
// secret: the typed characters are not shown (a password).
std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& suggestion, bool secret = false);

// A save-file (save true) or open-file dialog titled `title` with one filter
// ("备份文件 (*.bak)"), starting at `start` (a folder, or a proposed file);
// the chosen path, or nothing when cancelled. Tests answer with the path.
std::optional<QString> AskFile(QWidget* parent, bool save, const QString& title,
                               const QString& filter, const QString& start);

// A colour dialog; nothing when cancelled. Tests answer "#RRGGBB".
std::optional<QColor> AskColour(QWidget* parent, const QString& caption);

// The open-file dialog for pictures and media: after a file is chosen the
// next use starts in its folder. Only existing files can be chosen.
class TOpenFileDialog {
 public:
  // `filter`: "description|patterns|description|patterns...", patterns
  // separated by ';'. The chosen file, or "" when cancelled. Tests are
  // asked with the title and that filter and answer with the path.
  QString Run(QWidget* parent, const QString& title, const QString& filter);
  const QString& Folder() const { return folder_; }

 private:
  QString folder_;
};

// Shows activity during a long file copy (a progress dialog stepping once per
// call, back to its start after 2048 steps) and keeps the console painting;
// the dialog goes with the last copy of the function.
std::function<void()> ProgressTick(QWidget* parent);

// Copies source to destination (CopyFileWhole) with ProgressTick. Raises
// std::runtime_error with the reason when a file cannot be opened, read or
// written in full (a full disk is an error, never a truncated copy that
// looks finished); the partial destination is removed then (a plain file
// only, never a device).
void CopyFileWithProgress(QWidget* parent, const QString& source, const QString& destination);

// Opens an address with the desktop's handler for it. Tests are asked with
// the caption "打开网址" and the address instead.
void OpenUrl(const QString& address);

// Runs a command of a window; an error it raises is shown in an error box
// instead of leaving the event loop. False when it raised.
bool RunCommand(QWidget* parent, const std::function<void()>& command);

}  // namespace quorin
