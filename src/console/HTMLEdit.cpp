/*
 * Edits HTML source as plain text under a toolbar of buttons. A button's position in the toolbar
 * decides what a click does: the first nine go to FormatSelection, which rewrites the selection,
 * and the last four only emit a signal for the owner, who can answer with InsertText. Inside the
 * text field a line break is a single LF; SetText and InsertText convert to it on the way in, and
 * Text converts back on the way out.
 */
#include "HTMLEdit.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dialogs.h"

namespace quorin {

namespace {

struct TButton {
  const char* name;
  const char* tip;
};

// The position in this table is used three times: as the icon number in ButtonIcon, as the TFormat
// value for 0 to 8, and as the case number of the media signals for 9 to 12. Moving an entry means
// changing all three.
const TButton kButtons[] = {
    {"btnBold", "粗体"},          {"btnItalic", "斜体"},      {"btnUnderline", "下划线"},
    {"btnSup", "上标"},           {"btnSub", "下标"},         {"btnBlank", "空格"},
    {"btnFontColor", "字体颜色"}, {"btnURL", "创建链接"},     {"btnTable", "表格"},
    {"btnImage", "插入图片"},     {"btnFlash", "插入 Flash"}, {"btnWMV", "插入 Windows Media"},
    {"btnRM", "插入 Real"},
};
// Also the height of the toolbar; the buttons are 4 pixels lower, 22 in all.
constexpr int kButtonWidth = 26;

// The button pictures, drawn here: a letter in the style it stands for, or
// a small drawing.
QIcon ButtonIcon(int index) {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x30, 0x38, 0x44);
  p.setPen(ink);
  QFont font = p.font();
  font.setPixelSize(14);
  // Captures the font by reference, so a style set on it just before the call (bold, italic,
  // underline) is drawn; the size is set anew on each call.
  auto letter = [&](const QString& text, int size = 14, Qt::Alignment at = Qt::AlignCenter,
                    QRect box = QRect(0, 0, 20, 20)) {
    font.setPixelSize(size);
    p.setFont(font);
    p.drawText(box, at, text);
  };
  switch (index) {
    case 0:
      font.setBold(true);
      letter("B");
      break;
    case 1:
      font.setItalic(true);
      letter("I");
      break;
    case 2:
      font.setUnderline(true);
      letter("U");
      break;
    case 3:
      letter("x", 13, Qt::AlignLeft | Qt::AlignBottom, QRect(2, 0, 12, 18));
      letter("2", 9, Qt::AlignLeft | Qt::AlignTop, QRect(12, 1, 8, 10));
      break;
    case 4:
      letter("x", 13, Qt::AlignLeft | Qt::AlignTop, QRect(2, 1, 12, 16));
      letter("2", 9, Qt::AlignLeft | Qt::AlignBottom, QRect(12, 8, 8, 11));
      break;
    case 5:
      p.drawPolyline(QPolygon({QPoint(3, 10), QPoint(3, 14), QPoint(17, 14), QPoint(17, 10)}));
      break;
    case 6:
      letter("A", 13, Qt::AlignHCenter | Qt::AlignTop, QRect(0, 0, 20, 15));
      p.fillRect(3, 15, 14, 4, QColor(0xd9, 0x30, 0x25));
      break;
    case 7:
      p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 2));
      p.drawRoundedRect(2, 7, 9, 6, 3, 3);
      p.drawRoundedRect(9, 7, 9, 6, 3, 3);
      break;
    case 8:
      p.drawRect(2, 3, 16, 14);
      p.drawLine(2, 8, 18, 8);
      p.drawLine(2, 12, 18, 12);
      p.drawLine(10, 3, 10, 17);
      break;
    case 9:
      p.drawRect(2, 3, 16, 14);
      p.setBrush(QColor(0x3f, 0x9f, 0x4a));
      p.drawPolygon(
          QPolygon({QPoint(3, 16), QPoint(8, 9), QPoint(12, 13), QPoint(14, 11), QPoint(17, 16)}));
      break;
    case 10:
      p.setPen(QColor(0xc0, 0x20, 0x20));
      letter("F", 14);
      break;
    case 11:
      p.setBrush(QColor(0x1f, 0x5f, 0xbf));
      p.drawPolygon(QPolygon({QPoint(5, 3), QPoint(17, 10), QPoint(5, 17)}));
      break;
    default:
      p.setPen(QColor(0x1f, 0x5f, 0xbf));
      letter("R", 14);
      break;
  }
  return QIcon(pixmap);
}

// Removes leading and trailing blanks and control characters (<= U+0020).
QString TrimmedBlanks(const QString& s) {
  // The kept text is the half-open range from first to last, empty when all is blank. For two
  // spaces, "ab" and a tab, first stops at 2 and last at 4, which leaves "ab". Unlike
  // QString::trimmed this removes control characters too, and keeps wide blanks such as U+3000.
  qsizetype first = 0, last = s.size();
  while (first < last && s[first].unicode() <= 0x20) ++first;
  while (last > first && s[last - 1].unicode() <= 0x20) --last;
  return s.mid(first, last - first);
}

}  // namespace

THTMLEdit::THTMLEdit(QWidget* parent) : QWidget(parent) {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(kButtonWidth);
  const int count = static_cast<int>(std::size(kButtons));
  // The buttons are placed by hand, without a layout that could report their width: 2 + 26 * 13 =
  // 340 pixels keep all of them visible.
  bar->setMinimumWidth(2 + kButtonWidth * count);
  for (int i = 0; i < count; ++i) {
    auto* button = new QToolButton(bar);
    button->setObjectName(kButtons[i].name);
    button->setToolTip(QString::fromUtf8(kButtons[i].tip));
    button->setAutoRaise(true);
    // A click must not take the focus from the text field, where the selection to be formatted is.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(ButtonIcon(i));
    button->setGeometry(2 + kButtonWidth * i, 2, kButtonWidth, kButtonWidth - 4);
    connect(button, &QToolButton::clicked, this, [this, i] {
      switch (i) {
        case 9:
          emit ImageButtonClick(this);
          break;
        case 10:
          emit FlashButtonClick(this);
          break;
        case 11:
          emit WMVButtonClick(this);
          break;
        case 12:
          emit RMButtonClick(this);
          break;
        default:
          // Only 0 to 8 arrive here, which are exactly the values of TFormat. Formatting runs as a
          // command, so an exception ends in an error box.
          RunCommand(this, [this, i] { FormatSelection(static_cast<TFormat>(i)); });
      }
    });
  }
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("txtHtml");
  // Fires for changes made by the program as well, SetText and InsertText included.
  connect(text_, &QPlainTextEdit::textChanged, this, &THTMLEdit::Change);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(text_, 1);
  setFocusProxy(text_);
}

QString THTMLEdit::Text() const {
  return text_->toPlainText().replace('\n', "\r\n");
}

void THTMLEdit::SetText(const QString& text) {
  if (text.isEmpty()) return;
  static const QRegularExpression br("<br>", QRegularExpression::CaseInsensitiveOption);
  // Each CR LF and each <br> becomes one line break of its own, so "a<br>b" gives two lines, while
  // a <br> followed by CR LF gives an empty line between.
  text_->setPlainText(QString(text).replace("\r\n", "\n").replace(br, "\n"));
}

void THTMLEdit::InsertText(const QString& text) {
  if (text.isEmpty()) return;
  text_->textCursor().insertText(QString(text).replace("\r\n", "\n"));
}

void THTMLEdit::FormatSelection(TFormat format) {
  QTextCursor cursor = text_->textCursor();
  // Qt marks line breaks in selected text with U+2029, which the trimming would not recognise as
  // blank; as LF they are removed at the ends and kept inside.
  const QString s = TrimmedBlanks(cursor.selectedText().replace(QChar::ParagraphSeparator, '\n'));
  // Reached without a selection and also with one made of blanks only; then a tag button leaves
  // the blanks alone, while the two insertions below replace them.
  if (s.isEmpty()) {
    if (format == fmBlank) cursor.insertText("&nbsp;");
    if (format == fmTable) cursor.insertText("<table border=0><tr><td></td></tr></table>");
    text_->setTextCursor(cursor);
    return;
  }
  QString result;
  switch (format) {
    case fmBold:
      result = "<b>" + s + "</b>";
      break;
    case fmItalic:
      result = "<i>" + s + "</i>";
      break;
    case fmUnderline:
      result = "<u>" + s + "</u>";
      break;
    case fmSup:
      result = "<sup>" + s + "</sup>";
      break;
    case fmSub:
      result = "<sub>" + s + "</sub>";
      break;
    case fmBlank:
      // The selected words are replaced, not wrapped.
      result = "&nbsp;";
      break;
    case fmFontColor: {
      // Set first, so that a cancelled colour dialog still leaves the words in place. A colour of
      // 217, 48, 37 gives #D93025.
      result = s;
      if (const auto c = AskColour(this, QString::fromUtf8("HTML文本编辑器 - 设置字体颜色")))
        result =
            QString::asprintf("<font color=\"#%02X%02X%02X\">", c->red(), c->green(), c->blue()) +
            s + "</font>";
      break;
    }
    case fmURL: {
      result = s;
      const QString address = AskText(this, QString::fromUtf8("HTML文本编辑器 - 创建链接"),
                                      QString::fromUtf8("请输入链接地址："), "http://")
                                  .value_or(QString())
                                  .trimmed();
      // The suggestion itself passes the prefix test, so it is ruled out separately: confirming
      // the dialog unchanged makes no link.
      if (!address.isEmpty() && address != "http://" && address.startsWith("http://"))
        result = "<a href=\"" + address + "\" target=\"_blank\">" + s + "</a>";
      break;
    }
    case fmTable:
      result = "<table border=0><tr><td>" + s + "</td></tr></table>";
      break;
  }
  // Replaces the whole selection, with the blanks that were trimmed from s. The caret ends up
  // behind the new text and nothing stays selected.
  cursor.insertText(result);
  text_->setTextCursor(cursor);
}

}  // namespace quorin
