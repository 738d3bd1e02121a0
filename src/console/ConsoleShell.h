// What the console's forms ask of the window they live in: the program,
// the port field as typed, and the commands that open other windows. The
// main window implements it; forms hold it, so no form includes the main
// window. Console thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "program/editing/Attachments.h"

class QWidget;

namespace quorin {

class TProgram;
class THTMLEdit;

class TConsoleShell {
 public:
  virtual TProgram& Program() = 0;
  // The port field as typed.
  virtual QString PortText() const = 0;
  // Asks for a file of the media kind, files it as an attachment of a poll
  // (hostId 0: a poll not stored yet) or a target and inserts the HTML that
  // embeds it into `edit` (nothing when the administrator cancels).
  virtual void InsertMediaFile(THTMLEdit* edit, TAttachmentHost host, TMediaKind kind,
                               int64_t hostId) = 0;
  // Asks for a picture (JPEG, GIF or BMP) for `parent`; "" on cancel.
  virtual QString ChoosePicture(QWidget* parent) = 0;
  // The poll editor, modal, for a new poll or stored poll `pollId`; true
  // when the poll was saved. editFirstTarget: opens the target editor on
  // the poll's first target once the poll editor shows.
  virtual bool EditPoll(std::optional<int32_t> pollId, bool editFirstTarget) = 0;

 protected:
  ~TConsoleShell() = default;
};

}  // namespace quorin
