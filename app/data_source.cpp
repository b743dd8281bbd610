/*
 * Copies the records of a query into ready-made display cells and answers the view from that copy
 * alone, so painting never moves the query's cursor. SetDataSet fixes the name and kind of each
 * column and reads the first block; fetchMore later goes on from wherever the cursor stands,
 * through the same ReadRows. names_, kinds_ and every stored row have the same length, so they are
 * filled and cleared together inside a model reset. at_end_ decides whether the view is offered
 * more rows.
 */
#include "app/data_source.h"

#include <exception>
#include <string>

#include "app/message_box.h"
#include "contract/data_types.h"
#include "contract/display_text.h"
#include "contract/variant.h"

namespace xb {
namespace {

// Logical values reach the query as booleans, as integers 0/1 or, from some paths, as the
// stored letter; all of them mean the same to the reader of the grid.
bool LogicalOf(const Variant& value) {
  // Only the first character of a text counts: "true", "Yes" and "1" are true, while "F", "0" and
  // empty text are false.
  if (value.IsText()) {
    const std::string text = value.AsString();
    const char c = text.empty() ? 'F' : text[0];
    return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1';
  }
  return value.AsBoolean();
}

}  // namespace

TDataSource::TDataSource(QObject* parent) : QAbstractTableModel(parent) {
  setObjectName("DataSource1");
}

TDataSource::~TDataSource() = default;

void TDataSource::SetDataSet(TZentaQuery* data_set) {
  beginResetModel();
  Clear();
  data_set_ = data_set;
  // beginResetModel must be paired with endResetModel on the failing path too, or the views would
  // stay in the middle of a reset.
  try {
    if (data_set_ != nullptr && data_set_->Active()) {
      const int count = data_set_->FieldCount();
      for (int column = 0; column < count; ++column) {
        const TZentaField field = data_set_->Fields(column);
        names_.push_back(QString::fromStdString(field.FieldName()));
        const int type = field.DataType();
        // The kind is settled once per column. Dates and binary values also end up as kText, since
        // ReadCell has already turned them into text.
        kinds_.push_back(type == ftBoolean                      ? CellKind::kLogical
                         : type == ftMemo || type == ftWideMemo ? CellKind::kMemo
                         : IsNumberType(type)                   ? CellKind::kNumber
                                                                : CellKind::kText);
      }
      // Must come before ReadRows, which only ever sets the flag to true. A table of 3 records
      // sets it at once; one of 600 leaves it false after 256.
      at_end_ = false;
      ReadRows(kFetchBlock, rows_);
    }
  } catch (...) {
    Clear();
    endResetModel();
    throw;
  }
  endResetModel();
}

void TDataSource::CheckActive() {
  // Tests the columns, not the rows: a result without records still shows its headers, and these
  // must go too.
  if (names_.empty() || (data_set_ != nullptr && data_set_->Active()))
    return;
  beginResetModel();
  Clear();
  endResetModel();
}

void TDataSource::Clear() {
  names_.clear();
  kinds_.clear();
  rows_.clear();
  // With the flag set, a query reopened later is not read into a model that has no columns;
  // SetDataSet has to be called first.
  at_end_ = true;
}

void TDataSource::ReadRows(int count, std::vector<std::vector<Cell>>& out) {
  for (int n = 0; n < count; ++n) {
    if (data_set_->Eof()) {
      at_end_ = true;
      return;
    }
    std::vector<Cell> row;
    row.reserve(names_.size());
    for (std::size_t column = 0; column < names_.size(); ++column) {
      row.push_back(ReadCell(static_cast<int>(column)));
    }
    // A row is stored only when all its cells have been read, so an exception leaves whole rows in
    // `out`.
    out.push_back(std::move(row));
    data_set_->Next();
  }
  // Catches a result that ends exactly with the block, so that the view is not offered a further,
  // empty fetch.
  if (data_set_->Eof())
    at_end_ = true;
}

TDataSource::Cell TDataSource::ReadCell(int column) const {
  const TZentaField field = data_set_->Fields(column);
  Cell cell;
  if (field.IsNull())
    return cell;
  cell.is_null = false;
  const int type = field.DataType();
  const Variant value = field.Value();
  switch (type) {
    case ftBoolean:
      cell.logical = LogicalOf(value);
      cell.text = cell.logical ? "T" : "F";
      return cell;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftSQLTimeStamp:
      // Text values are kept as they come: the SQL layer may hand over a date it could
      // not convert, and the reader should see what is stored.
      if (value.VarType() == varDate || (value.IsNumeric() && !value.IsText())) {
        const TMomentParts parts = type == ftDate   ? TMomentParts::kDate
                                   : type == ftTime ? TMomentParts::kTime
                                                    : TMomentParts::kDateTime;
        cell.text = QString::fromStdString(MomentText(value.AsDateTime(), parts));
        return cell;
      }
      break;
    default:
      if (IsBinaryType(type)) {
        cell.text = QString::fromStdString(HexText(value.AsBytes()));
        return cell;
      }
      break;
  }
  // Reached by numbers, plain text, memos and dates that arrived as text.
  cell.text = QString::fromStdString(field.AsString());
  return cell;
}

int TDataSource::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDataSource::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant TDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
    return {};
  }
  const Cell& cell =
      rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
  const CellKind kind = kinds_[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      if (cell.is_null || kind == CellKind::kLogical)
        return {};
      if (kind == CellKind::kMemo) {
        // One line per row: the grid's rows are one text line high.
        QString line = cell.text;
        // The pair is replaced first, so "\r\n" becomes one blank and not two.
        line.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
        return line;
      }
      return cell.text;
    case Qt::EditRole:
    case Qt::ToolTipRole:
      if (cell.is_null)
        return {};
      return cell.text;
    case Qt::CheckStateRole:
      // A NULL logical has no check state at all, which keeps it distinct from an unchecked false.
      if (kind != CellKind::kLogical || cell.is_null)
        return {};
      return cell.logical ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
      if (kind == CellKind::kNumber)
        return int(Qt::AlignRight | Qt::AlignVCenter);
      if (kind == CellKind::kLogical)
        return int(Qt::AlignCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < columnCount()) {
    return names_[static_cast<std::size_t>(section)];
  }
  // Row headings come from Qt's default, which numbers them from 1.
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TDataSource::canFetchMore(const QModelIndex& parent) const {
  // The Active test matters while rows of a closed query are still shown, before CheckActive has
  // dropped them.
  return !parent.isValid() && !at_end_ && data_set_ != nullptr && data_set_->Active();
}

void TDataSource::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent))
    return;
  // Read first, announce after: views only hear of rows that exist.
  std::vector<std::vector<Cell>> added;
  std::string error;
  try {
    ReadRows(kFetchBlock, added);
  } catch (const std::exception& e) {
    // Without this the view would ask again and meet the same error on each scroll.
    at_end_ = true;
    error = e.what();
  }
  if (!added.empty()) {
    const int first = static_cast<int>(rows_.size());
    // Qt takes the last index inclusively: 256 rows held and 256 added announce 256 to 511. An
    // empty block would give a last index before the first, hence the test above.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
    endInsertRows();
  }
  if (!error.empty())
    ShowErrorMessage(error);
}

}  // namespace xb
