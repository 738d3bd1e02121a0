/*
 * A browsing dialog over a query that is read packet by packet. OpenData builds a new TPacketModel
 * from fetch_ and the columns given to SetColumns, so both must be set before it. The grid and the
 * navigator buttons share current_, the row the dialog stands on, while bof_ and eof_ record
 * whether a move ran into an end. Button moves go through ShowCurrent to the grid, clicks in the
 * grid come back through the selection signal, and both finish in EnableNavigator. Moves past the
 * fetched rows make the model read further packets.
 */
#include "DBAdminForm.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dialogs.h"

namespace quorin {

// The rows of a fetch function, read in packets as the view asks for more.
class TPacketModel : public QAbstractTableModel {
 public:
  using TText = std::function<QString(const std::string&, const TSQLiteTable&, int)>;

  // The text function turns a field into what the cell shows, so the model needs to know nothing
  // of the form that owns it.
  TPacketModel(TfrmDBAdmin::TFetch fetch, QStringList fields, QStringList titles, TText text)
      : fetch_(std::move(fetch)),
        fields_(std::move(fields)),
        titles_(std::move(titles)),
        text_(std::move(text)) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    // A table has no children, so a valid parent must give 0, here and in columnCount.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return rows_[static_cast<size_t>(index.row())][index.column()];
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole) return titles_.value(section);
    return QAbstractTableModel::headerData(section, o, role);
  }
  // The view asks this while scrolling, and MoveBy and Last loop on it. Those loops end because
  // every fetchMore either adds rows or sets exhausted_.
  bool canFetchMore(const QModelIndex& parent) const override {
    return !parent.isValid() && !exhausted_;
  }
  void fetchMore(const QModelIndex& parent) override {
    if (parent.isValid() || exhausted_) return;
    std::unique_ptr<TSQLiteTable> packet;
    // Set before the fetch, so that an exception or a null packet leaves the model finished.
    // Otherwise the view would repeat a failing query and the loop in Last would not end.
    exhausted_ = true;
    try {
      // The number of rows held so far is the offset of the next packet.
      packet = fetch_(static_cast<int64_t>(rows_.size()), TfrmDBAdmin::PacketRows);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    if (!packet) {
      if (error_.empty()) error_ = "查询失败。";
      return;
    }
    // A packet that is not full is the last one. When the total is an exact multiple of
    // PacketRows, one more fetch returns no rows and ends the reading.
    exhausted_ = packet->RowCount() < TfrmDBAdmin::PacketRows;
    // Must leave before beginInsertRows, which needs a last row not below the first. With no rows
    // it would get first - 1.
    if (packet->RowCount() == 0) return;
    std::vector<int> columns;
    // Positions are looked up once per packet. A field the query does not return has a negative
    // index and shows as an empty cell, so the columns keep their places.
    for (const QString& f : fields_) columns.push_back(packet->FieldIndex(f.toStdString()));
    const int first = static_cast<int>(rows_.size());
    // Qt requires the announcement before rows_ grows and endInsertRows after it, or attached
    // views lose track of the row count.
    beginInsertRows({}, first, first + packet->RowCount() - 1);
    for (; !packet->Eof(); packet->Next()) {
      QStringList row;
      for (qsizetype c = 0; c < fields_.size(); ++c)
        row << (columns[static_cast<size_t>(c)] < 0
                    ? QString()
                    : text_(fields_[c].toStdString(), *packet, columns[static_cast<size_t>(c)]));
      rows_.push_back(std::move(row));
    }
    endInsertRows();
  }
  // SQLite's message when the last packet could not be read, else "".
  const std::string& Error() const { return error_; }

 private:
  TfrmDBAdmin::TFetch fetch_;
  QStringList fields_, titles_;
  TText text_;
  std::vector<QStringList> rows_;
  bool exhausted_ = false;
  std::string error_;
};

namespace {

// Empties the search box on a double click.
class TClearOnDoubleClick : public QObject {
 public:
  using QObject::QObject;
  // Returns false so that the box still gets the event. Clearing the text also fires textChanged,
  // which runs the search again with no keyword.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick)
      if (auto* box = qobject_cast<QLineEdit*>(watched)) box->clear();
    return false;
  }
};

}  // namespace

TfrmDBAdmin::TfrmDBAdmin(QWidget* parent) : QDialog(parent) {
  txtSearch = new QLineEdit;
  txtSearch->setObjectName("txtSearch");
  // The filter is a child of the box and is deleted with it.
  txtSearch->installEventFilter(new TClearOnDoubleClick(txtSearch));
  auto* btnSearch = new QPushButton(QString::fromUtf8("开始查询"));
  btnSearch->setObjectName("btnSearch");
  // In a dialog, Enter in the search box would otherwise press this button.
  btnSearch->setAutoDefault(false);
  DBGrid = new QTableView;
  DBGrid->setObjectName("DBGrid");
  DBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* navigator = new QWidget;
  navigator->setObjectName("navDBAdmin");
  auto* navLayout = navLayout_ = new QHBoxLayout(navigator);
  navLayout->setContentsMargins(0, 0, 0, 0);
  struct TButton {
    const char* name;
    const char* caption;
    std::function<void()> move;
  };
  const TButton buttons[] = {
      {"navFirst", "首页", [this] { First(); }},
      {"navPriorPage", "上一页", [this] { MoveBy(-PageRows); }},
      {"navPrior", "上一条", [this] { MoveBy(-1); }},
      {"navNext", "下一条", [this] { MoveBy(1); }},
      {"navNextPage", "下一页", [this] { MoveBy(PageRows); }},
      {"navLast", "末页", [this] { Last(); }},
  };
  for (const TButton& b : buttons) {
    auto* button = new QToolButton;
    button->setObjectName(b.name);
    button->setText(QString::fromUtf8(b.caption));
    button->setToolTip(button->text());
    button->setEnabled(false);
    // The connection stores its own copy of the function, so it outlives the local array.
    connect(button, &QToolButton::clicked, this, b.move);
    navLayout->addWidget(button);
    // The order counts: EnableNavigator takes the first three as backward moves and the rest as
    // forward ones.
    nav_.push_back(button);
  }
  // The stretch takes up the free space, so buttons added later by AddCommand stand at the right
  // end.
  navLayout->addStretch();

  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QString::fromUtf8("关键词")));
  bar->addWidget(txtSearch, 1);
  bar->addWidget(btnSearch);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(DBGrid, 1);
  layout->addWidget(navigator);

  connect(txtSearch, &QLineEdit::textChanged, this, [this] { RunSearch(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { RunSearch(); });
}

// Defined here because destroying the model needs the full TPacketModel, which only this source
// file has.
TfrmDBAdmin::~TfrmDBAdmin() = default;

// Gives an empty text before the first OpenData and when no row is current, so callers need no
// check of their own.
QString TfrmDBAdmin::CurrentText(int column) const {
  if (!model_ || current_ < 0 || current_ >= model_->rowCount()) return {};
  return model_->data(model_->index(current_, column), Qt::DisplayRole).toString();
}

QToolButton* TfrmDBAdmin::AddCommand(const char* name, const char* caption,
                                     std::function<void()> command) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setText(QString::fromUtf8(caption));
  connect(button, &QToolButton::clicked, this, std::move(command));
  navLayout_->addWidget(button);
  return button;
}

// Each entry is field, width in characters and title, separated by tabs. The grid changes only at
// the next OpenData.
void TfrmDBAdmin::SetColumns(const QStringList& columns) {
  columns_ = columns;
}

void TfrmDBAdmin::OpenData(bool /*readOnly: the browser never edits*/) {
  for (QToolButton* b : nav_) b->setEnabled(false);
  QStringList fields, titles;
  std::vector<int> widths;
  for (const QString& column : columns_) {
    // value() returns an empty text for a missing part, so a column without a width gets 0 and one
    // without a title an empty heading.
    const QStringList parts = column.split('\t');
    fields << parts.value(0);
    widths.push_back(parts.value(1).toInt());
    titles << parts.value(2);
  }
  // A fresh model: the old rows go, the first packet is read.
  auto model = std::make_unique<TPacketModel>(
      fetch_, fields, titles, [this](const std::string& field, const TSQLiteTable& rows, int c) {
        return FieldText(field, rows, c);
      });
  // The view takes the new model before the assignment below destroys the old one, so it never
  // points at a deleted model.
  DBGrid->setModel(model.get());
  model_ = std::move(model);
  const int character = DBGrid->fontMetrics().averageCharWidth();
  // Turns characters into pixels with a small margin: 12 characters at an average of 7 pixels make
  // 92.
  for (size_t i = 0; i < widths.size(); ++i)
    DBGrid->setColumnWidth(static_cast<int>(i), widths[i] * character + 8);
  // setModel gave the view a new selection model, so the connection has to be made again on each
  // OpenData.
  connect(DBGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now) {
            // Ignores the signals ShowCurrent causes itself. They would reset bof_ and eof_ just
            // after a move had set them.
            if (moving_ || !now.isValid()) return;
            current_ = now.row();  // moved in the grid: neither end reached by a move
            bof_ = eof_ = false;
            EnableNavigator();
          });
  model_->fetchMore({});
  if (!model_->Error().empty())
    ShowMessage(this, TMessageKind::Error, QString::fromStdString(model_->Error()));
  // Runs after a failed fetch as well: with no rows, current_ becomes -1 and the navigator stays
  // disabled.
  First();
}

int TfrmDBAdmin::FetchedRows() const {
  return model_ ? model_->rowCount() : 0;
}

void TfrmDBAdmin::First() {
  current_ = FetchedRows() > 0 ? 0 : -1;
  bof_ = true;
  eof_ = FetchedRows() == 0;
  ShowCurrent();
}

// Moves by a signed number of rows, first fetching until the target exists or the data ends. With
// 50 rows in all, 10 down from row 45 aims at 55, stops at 49 and sets eof_. 4 down lands on 49
// exactly and leaves eof_ unset, so the next button works once more before it goes grey. Upwards,
// 10 from row 3 aims at -7, stops at 0 and sets bof_.
void TfrmDBAdmin::MoveBy(int rows) {
  if (FetchedRows() == 0) return;
  int target = current_ + rows;
  while (target >= FetchedRows() && model_->canFetchMore({})) model_->fetchMore({});
  if (rows > 0) {
    bof_ = false;
    eof_ = target >= FetchedRows();  // stopped before going the whole way
    current_ = std::min(target, FetchedRows() - 1);
  } else {
    eof_ = false;
    bof_ = target < 0;
    current_ = std::max(target, 0);
  }
  ShowCurrent();
}

// The end is known only once everything is read, so this fetches all remaining packets, which can
// take time on a large table. Without rows, current_ becomes -1.
void TfrmDBAdmin::Last() {
  while (model_ && model_->canFetchMore({})) model_->fetchMore({});
  current_ = FetchedRows() - 1;
  eof_ = true;
  bof_ = FetchedRows() == 0;
  ShowCurrent();
}

void TfrmDBAdmin::ShowCurrent() {
  if (current_ >= 0) {
    moving_ = true;
    DBGrid->setCurrentIndex(model_->index(current_, 0));
    DBGrid->selectRow(current_);
    moving_ = false;
  }
  EnableNavigator();
}

void TfrmDBAdmin::EnableNavigator() {
  const bool empty = FetchedRows() == 0;
  // Backward buttons depend on bof_, forward ones on eof_. An empty result disables them all.
  for (size_t i = 0; i < nav_.size(); ++i) nav_[i]->setEnabled(!empty && (i < 3 ? !bof_ : !eof_));
}

// The plain text of the column, whatever the field. The model calls this through the function
// OpenData gave it, once per cell as a packet arrives, and keeps the result.
QString TfrmDBAdmin::FieldText(const std::string&, const TSQLiteTable& rows, int column) const {
  return QString::fromStdString(rows.FieldAsString(column));
}

}  // namespace quorin
