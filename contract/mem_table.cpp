/*
 * Builds and reads a table of Variant rows in memory. A row is assembled in pending_, where values
 * are converted to their column's type, and moves into rows_ when it is appended. Columns must be
 * complete before the first row, because a row takes its width from them at InitRecord.
 */
#include "contract/mem_table.h"

#include <cstddef>

#include "contract/ascii_text.h"
#include "contract/errors.h"
#include "contract/format.h"

namespace xb {

void MemTable::AddField(const std::string& name, TFieldType data_type, int length) {
  // Rows keep the width they started with, so a later column would have no cell in them.
  if (!rows_.empty() || has_pending_)
    throw EAssertionFailed("MemTable: a column added after the first row");
  TFieldDesc field;
  field.name = name;
  field.actual_name = name;
  field.data_type = data_type;
  field.length = length;
  field.size = length;
  field.field_no = FieldCount() + 1;
  field.column_index = FieldCount();
  fields_.push_back(field);
}

const TFieldDesc& MemTable::GetField(int index) const {
  return fields_.at(static_cast<std::size_t>(index));
}

int MemTable::FindField(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (SameTextAscii(fields_[i].name, name))
      return static_cast<int>(i);
  }
  return -1;
}

void MemTable::InitRecord() {
  pending_.assign(fields_.size(), Variant::Null());
  has_pending_ = true;
}

void MemTable::SetFieldValue(int column, const Variant& value) {
  if (!has_pending_)
    throw EAssertionFailed("MemTable: SetFieldValue without InitRecord");
  if (column < 1 || column > FieldCount())
    throw EAssertionFailed(Format("MemTable: no column %d", column));
  // Column numbers are 1-based here but 0-based in Value, so number 1 is stored at index 0.
  const std::size_t index = static_cast<std::size_t>(column - 1);
  Variant stored = Variant::Null();
  if (!value.IsEmptyOrNull()) {
    switch (fields_[index].data_type) {
      case ftInt32:
        stored = Variant(value.AsInteger());
        break;
      case ftString:
      case ftMemo:
        stored = Variant(value.AsAnsiString());
        break;
      default:
        stored = value;
        break;
    }
  }
  // Stored last, so a conversion that raises leaves the earlier value in place.
  pending_[index] = std::move(stored);
}

void MemTable::AppendRecord() {
  if (!has_pending_)
    throw EAssertionFailed("MemTable: AppendRecord without InitRecord");
  rows_.push_back(std::move(pending_));
  // A moved-from row has no guaranteed content, so it is emptied explicitly.
  pending_.clear();
  has_pending_ = false;
}

const Variant& MemTable::Value(int row, int column) const {
  return rows_.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
}

const Variant& MemTable::Value(int row, const std::string& name) const {
  const int column = FindField(name);
  if (column < 0)
    throw EDatabaseError(Format("Field '%s' not found", name));
  return Value(row, column);
}

void MemTable::Next() {
  // Stops at RecordCount(), so further calls at the end do not move the cursor.
  if (current_ < RecordCount())
    ++current_;
}

}  // namespace xb
