#pragma once

// MemTable: the framework's in-memory result table, the answer of a metadata request. The
// builder describes its columns first, then adds rows with InitRecord / SetFieldValue /
// AppendRecord; a reader walks them with First / Next / Eof or reads any cell directly.
//
// Values are stored as the column's type asks: integer columns hold 32-bit integers, string
// and memo columns 8-bit text (never truncated: a column's length describes it, it does not
// cut), anything else the value as given; an empty or null value is Null.
//
// One thread at a time.

#include <string>
#include <vector>

#include "contract/data_types.h"
#include "contract/ql_record_set.h"
#include "contract/variant.h"

namespace xb {

class MemTable {
 public:
  // Appends a column; its 1-based number is the new FieldCount(). Requires no rows yet.
  void AddField(const std::string& name, TFieldType data_type, int length = 0);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // Requires 0 <= index < FieldCount().
  const TFieldDesc& GetField(int index) const;
  // 0-based index of the column named `name` (ASCII letter case ignored), or -1.
  int FindField(const std::string& name) const;

  // Starts a new row with every value Null; a row started before and not appended is dropped.
  void InitRecord();
  // Sets value number `column` (1-based) of the row started by InitRecord, converted to the
  // column's type (EConvertError when it does not convert). EAssertionFailed without a started
  // row or for a column number outside 1..FieldCount().
  void SetFieldValue(int column, const Variant& value);
  // Adds the started row at the end. EAssertionFailed without a started row.
  void AppendRecord();

  int RecordCount() const { return static_cast<int>(rows_.size()); }
  // Requires 0 <= row < RecordCount() and 0 <= column < FieldCount().
  const Variant& Value(int row, int column) const;
  // The value of the column named `name`; EDatabaseError "Field '%s' not found" when none.
  const Variant& Value(int row, const std::string& name) const;

  // The cursor: First() goes to row 0; Eof() once past the last row.
  void First() { current_ = 0; }
  void Next();
  bool Eof() const { return current_ >= RecordCount(); }
  int RecNo() const { return current_; }
  // The value of `name` in the current row. Requires !Eof().
  const Variant& FieldValue(const std::string& name) const { return Value(current_, name); }

 private:
  std::vector<TFieldDesc> fields_;  // column descriptions
  std::vector<TRecord> rows_;       // appended rows
  TRecord pending_;                 // the row started by InitRecord
  bool has_pending_ = false;        // InitRecord was called and the row not yet appended
  int current_ = 0;                 // cursor row
};

}  // namespace xb
