// What the poll and target editor windows share: their picture box and the
// media buttons of their HTML editor, wired to the editor's commands.
// Console thread only.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "program/editing/Attachments.h"

namespace quorin {

class TConsoleShell;
class TPictureBox;
class THTMLEdit;

// An editor's picture: Set takes the file the administrator chose, Clear
// removes the picture, Shown names the file to show after a change.
struct TPictureCommands {
  std::function<void(const std::string& file)> Set;
  std::function<void()> Clear;
  std::function<std::filesystem::path()> Shown;
};

// "设置图片" asks for a picture (nothing happens without one), runs Set and
// shows Shown(); "清除图片" runs Clear and shows the built-in picture. Both
// run as commands of `form` (an exception is shown, the window stays).
void WirePicture(QWidget* form, TConsoleShell& main, TPictureBox* box, TPictureCommands commands);

// The picture, Flash, Windows Media and RealMedia buttons of `edit` call
// `insert` with their kind.
void WireMediaButtons(QWidget* form, THTMLEdit* edit, std::function<void(TMediaKind)> insert);

}  // namespace quorin
