// THTMLEdit: the editor of poll descriptions and target notes. The text is
// plain HTML source; a toolbar of thirteen buttons wraps the selection in
// tags (bold, italic, underline, superscript, subscript, font colour, link,
// one-cell table), puts a non-breaking space in its place, or asks the
// owner to insert a picture, Flash, Windows Media or Real file (the four
// media signals). Console thread only.
//
// Line breaks: Text() gives them as CR LF; SetText() takes "<br>" (any
// letter case) and CR LF as line breaks. The owners store CR LF as "<br>".
//
// Object names: the text field "txtHtml", the buttons btnBold, btnItalic,
// btnUnderline, btnSup, btnSub, btnBlank, btnFontColor, btnURL, btnTable,
// btnImage, btnFlash, btnWMV, btnRM.
#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace quorin {

class THTMLEdit : public QWidget {
  Q_OBJECT
 public:
  // The formatting buttons, in toolbar order.
  enum TFormat {
    fmBold,
    fmItalic,
    fmUnderline,
    fmSup,
    fmSub,
    fmBlank,
    fmFontColor,
    fmURL,
    fmTable
  };

  explicit THTMLEdit(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {300, 150}; }

  QString Text() const;
  // Replaces the whole text; an empty value leaves the text as it is.
  void SetText(const QString& text);
  // Replaces the selection with `text`, or inserts it at the caret; an empty
  // text changes nothing.
  void InsertText(const QString& text);
  // What a formatting button does to the selection, its surrounding blanks
  // and control characters removed first. With nothing (left) selected only
  // fmBlank ("&nbsp;") and fmTable (an empty table) insert anything. The
  // colour and link buttons ask first; cancelled (or, for a link, an address
  // that does not start with "http://"), the selection is only trimmed.
  void FormatSelection(TFormat format);

 signals:
  void Change();
  void ImageButtonClick(THTMLEdit* sender);
  void FlashButtonClick(THTMLEdit* sender);
  void WMVButtonClick(THTMLEdit* sender);
  void RMButtonClick(THTMLEdit* sender);

 private:
  QPlainTextEdit* text_ = nullptr;
};

}  // namespace quorin
