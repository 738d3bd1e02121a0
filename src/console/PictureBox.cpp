/*
 * Shows a picture file stretched to a label, falling back to a figure drawn in code, so the box
 * has a picture from construction on. The two menu actions are only created here; their owner
 * connects them.
 */
#include "PictureBox.h"

#include <QAction>
#include <QPainter>

namespace quorin {

namespace {

// The picture shown when a poll or target has none: a grey figure on a
// light ground.
QPixmap BuiltInPicture() {
  QPixmap pixmap(120, 120);
  pixmap.fill(QColor(0xe8, 0xf0, 0xf8));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x9a, 0xa5, 0xb1));
  p.drawEllipse(40, 22, 40, 40);
  p.drawRoundedRect(24, 70, 72, 50, 30, 30);
  return pixmap;
}

}  // namespace

TPictureBox::TPictureBox(const char* setName, const char* clearName, QWidget* parent)
    : QLabel(parent) {
  setScaledContents(true);
  setFrameShape(QFrame::StyledPanel);
  // With this policy Qt builds the context menu from the widget's own actions, so addAction below
  // is enough.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  set_ = new QAction(QString::fromUtf8("设置图片"), this);
  set_->setObjectName(setName);
  clear_ = new QAction(QString::fromUtf8("清除图片"), this);
  clear_->setObjectName(clearName);
  addAction(set_);
  addAction(clear_);
  ShowFile({});
}

void TPictureBox::ShowFile(const std::filesystem::path& file) {
  QPixmap picture;
  // An empty path short-circuits the load; a failed load also selects the built-in picture.
  builtIn_ = file.empty() || !picture.load(QString::fromStdString(file.string()));
  setPixmap(builtIn_ ? BuiltInPicture() : picture);
}

}  // namespace quorin
