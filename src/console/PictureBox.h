// TPictureBox: the picture of a poll or target in the editors, stretched to
// the box, with its context menu ("设置图片", "清除图片"). With no file it
// shows the built-in picture (ShowingBuiltIn() tells tests which is shown).
// Console thread only.
#pragma once

#include <QLabel>
#include <filesystem>

class QAction;

namespace quorin {

class TPictureBox : public QLabel {
  Q_OBJECT
 public:
  // The actions get the object names setName and clearName.
  TPictureBox(const char* setName, const char* clearName, QWidget* parent = nullptr);

  // Shows the file, or the built-in picture when `file` is empty or cannot
  // be read.
  void ShowFile(const std::filesystem::path& file);
  bool ShowingBuiltIn() const { return builtIn_; }
  QAction* SetAction() const { return set_; }
  QAction* ClearAction() const { return clear_; }

 private:
  QAction* set_;
  QAction* clear_;
  bool builtIn_ = true;
};

}  // namespace quorin
