// TfrmDBAdmin: the record browser, a window for looking through the rows of
// one query: a search box above, a grid, and a navigator below. It knows no
// table: a derived window gives it the rows (a fetch function over the data
// layer, called for packets of 200 rows as the grid scrolls), the columns
// and the search. Read-only. Console thread only.
//
// Object names: txtSearch, btnSearch, DBGrid, navDBAdmin with the buttons
// navFirst, navPriorPage, navPrior, navNext, navNextPage, navLast.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "data/SqliteTable.h"

class QHBoxLayout;
class QLineEdit;
class QTableView;
class QToolButton;

namespace quorin {

class TPacketModel;

class TfrmDBAdmin : public QDialog {
  Q_OBJECT
 public:
  // Rows from `offset`, at most `count`. A query that fails raises (its
  // message is shown to the administrator) or returns null.
  using TFetch = std::function<std::unique_ptr<TSQLiteTable>(int64_t offset, int64_t count)>;
  static constexpr int PacketRows = 200;
  static constexpr int PageRows = 10;

  explicit TfrmDBAdmin(QWidget* parent);
  ~TfrmDBAdmin() override;

  // The grid's columns, each "Field\tWidth\tTitle\tT" (width in characters;
  // "T": read-only); they take effect at the next OpenData.
  void SetColumns(const QStringList& columns);
  void SetFetch(TFetch fetch) { fetch_ = std::move(fetch); }
  // (Re)opens the rows on the first one: the first packet is read.
  void OpenData(bool readOnly);
  // Rebuilds the rows from the search box; the derived window's.
  virtual void RunSearch() = 0;

  // The navigator's moves.
  void First();
  void MoveBy(int rows);
  void Last();
  int CurrentRow() const { return current_; }
  int FetchedRows() const;

 protected:
  // A field's text in the grid; the derived window converts dates here.
  virtual QString FieldText(const std::string& field, const TSQLiteTable& rows, int column) const;
  // The text of a column of the current row; "" when there is none.
  QString CurrentText(int column) const;
  // A command button of the derived window, right of the navigator.
  QToolButton* AddCommand(const char* name, const char* caption, std::function<void()> command);
  QLineEdit* txtSearch = nullptr;

 private:
  void ShowCurrent();
  void EnableNavigator();

  TFetch fetch_;
  QStringList columns_;
  std::unique_ptr<TPacketModel> model_;
  QTableView* DBGrid = nullptr;
  std::vector<QToolButton*> nav_;
  QHBoxLayout* navLayout_ = nullptr;
  int current_ = -1;
  bool bof_ = true, eof_ = true;
  bool moving_ = false;  // the navigator is moving the grid
};

}  // namespace quorin
