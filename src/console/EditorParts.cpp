/*
 * Connects the picture box and the media buttons of an editor window to callbacks the window
 * supplies. The connections have the form as their context, so they end with it; the shell is held
 * by reference and must outlive the form.
 */
#include "EditorParts.h"

#include <QAction>
#include <utility>

#include "ConsoleShell.h"
#include "Dialogs.h"
#include "HTMLEdit.h"
#include "PictureBox.h"
#include "program/Program.h"

namespace quorin {

void WirePicture(QWidget* form, TConsoleShell& main, TPictureBox* box, TPictureCommands commands) {
  // Both handlers outlive this call and need the same callbacks, hence the shared ownership.
  auto shared = std::make_shared<TPictureCommands>(std::move(commands));
  QObject::connect(box->SetAction(), &QAction::triggered, form, [form, &main, box, shared] {
    RunCommand(form, [&] {
      const QString file = main.ChoosePicture(form);
      if (file.isEmpty()) return;
      // Set comes first: if it raises, the box keeps showing the old picture.
      shared->Set(file.toStdString());
      box->ShowFile(shared->Shown());
    });
  });
  QObject::connect(box->ClearAction(), &QAction::triggered, form, [form, box, shared] {
    RunCommand(form, [&] {
      shared->Clear();
      box->ShowFile({});
    });
  });
}

void WireMediaButtons(QWidget* form, THTMLEdit* edit, std::function<void(TMediaKind)> insert) {
  const std::pair<void (THTMLEdit::*)(THTMLEdit*), TMediaKind> media[] = {
      {&THTMLEdit::ImageButtonClick, TMediaKind::Picture},
      {&THTMLEdit::FlashButtonClick, TMediaKind::Flash},
      {&THTMLEdit::WMVButtonClick, TMediaKind::WindowsMedia},
      {&THTMLEdit::RMButtonClick, TMediaKind::Real}};
  // Each connection gets its own copy of the callback and of the kind.
  for (const auto& [signal, kind] : media)
    QObject::connect(edit, signal, form, [insert, kind = kind] { insert(kind); });
}

}  // namespace quorin
