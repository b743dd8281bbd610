/*
 * Turns result columns and cells into SQL text for PostgreSQL or SQLite. TSqlWriter gets one
 * result at a time: Begin writes the CREATE TABLE, Row one INSERT per row, and End closes the
 * transaction if the writer was asked to open one. A column type set beforehand, as by
 * SqlTypeOfField, is used as it stands; an empty one is replaced by SqlTypeOfColumn. The target
 * changes only how bytes are typed and written.
 */
#include "cli/sql_dump.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "contract/data_types.h"

namespace xb::cli {
namespace {

std::string BytesType(TSqlTarget target) {
  return target == TSqlTarget::kPostgres ? "bytea" : "blob";
}

std::string Varchar(int length) {
  // PostgreSQL refuses varchar(0); a field holds at least one character anyway.
  return "varchar(" + std::to_string(std::max(length, 1)) + ")";
}

std::string Numeric(int precision, int scale) {
  // A field's length counts the sign and the point as well, so its digits always fit; the
  // bounds keep a damaged descriptor from making a type PostgreSQL refuses.
  scale = std::clamp(scale, 0, 999);
  // The scale is bounded first because the precision depends on it: length 2 with 5 decimals gives
  // max(2, 6), so numeric(6,5). Even a scale of 999 needs just 1000, the upper bound.
  precision = std::clamp(std::max(precision, scale + 1), 1, 1000);
  return "numeric(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
}

class TSqlWriter : public TRowWriter {
 public:
  TSqlWriter(std::ostream& out, const std::string& table, TSqlTarget target, bool transaction)
      : out_(out),
        table_(SqlIdentifier(table)),
        target_(target),
        transaction_(transaction),
        prefix_("INSERT INTO " + table_ + " VALUES(") {}

  void Begin(const std::vector<TColumn>& columns) override {
    if (transaction_)
      out_ << "BEGIN;\n";
    std::string sql = "CREATE TABLE " + table_ + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const TColumn& c = columns[i];
      sql += (i > 0 ? ",\n  " : "\n  ") + SqlIdentifier(c.name) + " " +
             (c.sql_type.empty() ? SqlTypeOfColumn(c, target_) : c.sql_type);
    }
    out_ << sql << "\n);\n";
  }

  void Row(const std::vector<TCell>& cells) override {
    line_ = prefix_;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0)
        line_ += ',';
      // The INSERT names no columns, so cells must come in the same order as the columns given to
      // Begin.
      line_ += SqlValue(cells[i], target_);
    }
    line_ += ");\n";
    out_ << line_;
  }

  void End() override {
    if (transaction_)
      out_ << "COMMIT;\n";
  }

 private:
  std::ostream& out_;  // not owned
  // Must stay declared before prefix_, whose initializer reads it: members are initialized in
  // order of declaration.
  std::string table_;  // quoted
  TSqlTarget target_;
  bool transaction_;
  std::string prefix_;
  // Assigning the prefix at the start of each row drops the previous text but can keep its memory.
  std::string line_;  // reused between rows
};

}  // namespace

std::string SqlTypeOfField(char letter, int length, int decimals, int data_type,
                           TSqlTarget target) {
  switch (letter) {
    case 'C':
    case 'V':
      // The letter alone does not settle these: a field that reads as bytes gets the byte type,
      // and its length is dropped.
      return IsBinaryType(data_type) ? BytesType(target) : Varchar(length);
    case 'N':
      return Numeric(length, decimals);
    case 'I':
    case '+':
      return "integer";
    case 'F':
    case 'O':
      return "double precision";
    case 'B':
      return IsFloatType(data_type) ? "double precision" : BytesType(target);
    case 'Y':
      return "numeric(19,4)";
    case 'D':
      return "date";
    case 'T':
    case '@':
      return "timestamp";
    case 'L':
      return "boolean";
    case 'M':
      return IsBinaryType(data_type) ? BytesType(target) : "text";
    case 'G':
    case 'P':
    case 'W':
    case 'Q':
      return BytesType(target);
    default:
      // Leaves the choice to SqlTypeOfColumn, which the writer calls for an empty type.
      return "";
  }
}

std::string SqlTypeOfColumn(const TColumn& column, TSqlTarget target) {
  const int t = column.data_type;
  // Tested before the switch, so no binary type can end up as text through its default.
  if (IsBinaryType(t))
    return BytesType(target);
  switch (t) {
    case ftString:
    case ftExtString:
    case ftWideString:
    case ftExtWideString:
    case ftFixedChar:
    case ftFixedWideChar:
      // A size of 0 means no known limit here. Passing it to Varchar would give varchar(1) and cut
      // the column to one character.
      return column.size > 0 ? Varchar(column.size) : "text";
    case ftInt8:
    case ftInt16:
    case ftInt32:
    case ftUInt8:
    case ftUInt16:
      return "integer";
    case ftInt64:
    // Unsigned 32-bit values go up to 4294967295, beyond a signed 32-bit integer, so they need
    // bigint.
    case ftUInt32:
    case ftUInt64:
      return "bigint";
    case ftSingle:
    case ftDouble:
    case ftExtended:
      return "double precision";
    case ftCurrency:
      return "numeric(19,4)";
    case ftBCD:
    case ftFmtBCD:
      // Without a size the plain numeric is used, which sets no precision; Numeric(0, 0) would
      // allow a single digit.
      return column.size > 0 ? Numeric(column.size, column.scale) : "numeric";
    case ftDate:
      return "date";
    case ftTime:
      return "time";
    case ftDateTime:
    case ftSQLTimeStamp:
    case ftSQLTimeStampOffset:
      return "timestamp";
    case ftBoolean:
      return "boolean";
    default:
      return "text";
  }
}

std::string SqlValue(const TCell& cell, TSqlTarget target) {
  // The text of a binary cell is already hex digits, so "0141" becomes '\x0141'::bytea. All other
  // cells, and bytes for SQLite, use the common literal form.
  if (cell.kind == TValueKind::kBinary && target == TSqlTarget::kPostgres)
    return "'\\x" + cell.text + "'::bytea";
  return SqlLiteral(cell);
}

std::unique_ptr<TRowWriter> MakeSqlWriter(std::ostream& out, const std::string& table,
                                          TSqlTarget target, bool transaction) {
  return std::make_unique<TSqlWriter>(out, table, target, transaction);
}

}  // namespace xb::cli
