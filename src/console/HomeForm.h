// TfrmHome: the poll list manager, the page of the main window's content
// area. Above, the polls thirty to a page, newest first, with paging, a
// filter by online state and a search by title or key; a row's check box
// switches the poll online or offline. Below, the target gallery: the
// targets of the poll last clicked as picture tiles, most votes first; a
// double-click on a tile opens its voter list. The poll commands (new,
// copy, edit, delete, set and reset the home poll) are in the list's context
// menu. Console thread only.
//
// Object names: selFilter, txtSearch, btnSearch, btnFirst, btnPrior,
// btnNext, btnLast, selPage, lstPolls, lstGallery; the actions acNewPoll,
// acCopyPoll, acEditPoll, acDeletePoll, acSetHome, acResetHome.
#pragma once

#include <QWidget>
#include <optional>

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorin {

class TConsoleShell;

class TfrmHome : public QWidget {
  Q_OBJECT
 public:
  static constexpr int PageSize = 30;

  TfrmHome(TConsoleShell& main, QWidget* parent);

  // Shows page `page` (raised to 1, lowered to the last page) of the polls
  // that match the filter and search as they are now.
  void LoadPollList(int page, int pageSize = PageSize);
  // The selected page (1-based); 0 when the selector is empty.
  int CurrentPage() const;
  // Fills the gallery with the poll's targets (0: empties it); true when
  // there is at least one.
  bool LoadPollTargets(int64_t pollId);
  // Selects poll `pollId`'s row when it is on the page and shows its targets.
  void ShowPoll(int64_t pollId);
  // Sets the menu's visibility and enabling for the selected row.
  void UpdateMenu();

  // Commands.
  void NewPoll();
  void CopyPoll();
  void EditPoll();
  void DeletePoll();
  void SetHomePoll();
  void ResetHomePoll();
  // Saves the result of the gallery's poll as CSV, asking for the file and
  // whether each vote is listed too.
  void ExportResult();
  // Shows the QR code of the selected poll's address.
  void ShowQRCode();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildBar();
  void BuildMenu();
  std::optional<int64_t> SelectedPoll() const;
  // The online switch after a mouse button was released over the list.
  void Released(QTreeWidgetItem* row, bool onCheckBox);
  void RowDoubleClicked();
  void TileDoubleClicked();

  TConsoleShell& main_;
  QComboBox* selFilter = nullptr;
  QLineEdit* txtSearch = nullptr;
  QToolButton* btnFirst = nullptr;
  QToolButton* btnPrior = nullptr;
  QToolButton* btnNext = nullptr;
  QToolButton* btnLast = nullptr;
  QComboBox* selPage = nullptr;
  QTreeWidget* lstPolls = nullptr;
  QListWidget* lstGallery = nullptr;
  QMenu* menu_ = nullptr;
  QAction* acCopyPoll = nullptr;
  QAction* acEditPoll = nullptr;
  QAction* acDeletePoll = nullptr;
  QAction* acSetHome = nullptr;
  QAction* acExportResult = nullptr;
  QAction* acQRCode = nullptr;
  int64_t galleryPoll_ = 0;
};

}  // namespace quorin
