#pragma once

// TDataSource: the link between a query and a data-aware grid. It presents the rows of a
// TZentaQuery as a Qt table model: one column per result field, headed by the field name,
// one row per record.
//
// A query is a forward-only stream, so the adapter keeps the rows it has read and reads
// more only when the view asks (canFetchMore / fetchMore, kFetchBlock rows at a time): a
// grid over a table of a million rows reads a screenful at first and the rest as the user
// scrolls, never the whole table up front.
//
// Cells: text as UTF-8 from the query; dates "yyyy-mm-dd", date-times "yyyy-mm-dd
// hh:mm:ss"; logicals as a check mark (Qt::CheckStateRole) with "T"/"F" for the edit and
// tool-tip roles; memos as their text (line breaks shown as blanks, the full text as the
// tool-tip); binary values as lowercase hex; NULL as an empty cell. Numbers are aligned
// right.
//
// Threading: the GUI thread only. The query is not owned; it must outlive the adapter or
// be detached first with SetDataSet(nullptr).

#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>

#include "contract/zenta.h"

namespace xb {

class TDataSource : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Rows read per fetchMore call. The first block is read when the data set is set.
  static constexpr int kFetchBlock = 256;

  explicit TDataSource(QObject* parent = nullptr);
  ~TDataSource() override;

  // Shows `data_set` (may be null: nothing). Setting a data set, even the same one again,
  // re-reads its fields and its first rows; an inactive query shows nothing. A read error
  // is raised to the caller with the model left empty.
  void SetDataSet(TZentaQuery* data_set);
  TZentaQuery* DataSet() const { return data_set_; }

  // To be called after the data set may have been closed or reopened behind the adapter's
  // back (a failed button click closes the query before it fails): drops the rows shown
  // when the query is no longer active, so the grid never shows rows of a closed cursor.
  void CheckActive();

  // QAbstractTableModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  // Reads the next block. A read error ends the rows at what was read and is reported
  // through ShowErrorMessage (nothing may be thrown into Qt's event handling).
  void fetchMore(const QModelIndex& parent) override;

 private:
  enum class CellKind { kText, kNumber, kLogical, kMemo };

  // One stored cell: its display text, and for logicals the value.
  struct Cell {
    QString text;          // display text; empty for NULL
    bool is_null = true;   // SQL NULL (or no value)
    bool logical = false;  // kLogical: the value
  };

  void Clear();
  // Appends up to `count` rows from the query's current position to `out`; raises on a
  // read error, keeping the rows read before it.
  void ReadRows(int count, std::vector<std::vector<Cell>>& out);
  Cell ReadCell(int column) const;

  TZentaQuery* data_set_ = nullptr;      // not owned
  std::vector<QString> names_;           // field names, in column order
  std::vector<CellKind> kinds_;          // how each column is shown
  std::vector<std::vector<Cell>> rows_;  // the rows read so far
  bool at_end_ = true;                   // no more rows to read (or a read failed)
};

}  // namespace xb
