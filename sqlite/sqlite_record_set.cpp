/*
 * Turns the result of an SQLite statement into field descriptions and records. CreateFieldDescs
 * sizes mappings_ and fills the field list through DescribeFieldDesc; FetchBlock later reads by
 * that list, so fields and mappings_ have to stay in step by position. A block starts with the
 * statement already on a row: ExecCommand leaves it on the first one, and FetchBlock steps once
 * past the last row it copied. Values go through ReadValue by the field's data type, or in dump
 * mode become SQL literals. dump_mode_ is consulted both when columns are described and when rows
 * are read, so it has to keep its value in between.
 */
#include "sqlite/sqlite_record_set.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <new>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/codepage.h"
#include "contract/errors.h"
#include "sqlite/messages.h"
#include "sqlite/sqlite_command.h"
#include "sqlite/sqlite_connection.h"
#include "sqlite/sqlite_info.h"

namespace xb {

namespace {

std::string UpperAscii(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The whole trimmed text has to be a number that fits an int. "10x", an empty text and an
// overflowing number all give the fallback, since from_chars either reports an error or stops
// before the end.
int ToIntOr(const std::string& text, int fallback) {
  int value = 0;
  const std::string t = TrimBlanks(text);
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && ptr == t.data() + t.size() && !t.empty() ? value : fallback;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Built on the first call and shared by all later ones.
const TSQLiteInfo& SQLiteInfo() {
  static const TSQLiteInfo info;
  return info;
}

// to_chars without a precision writes the shortest text that reads back as the same double and
// ignores the locale, so 0.5 gives "0.5" with a point everywhere.
std::string DoubleText(double value) {
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, ptr) : std::to_string(value);
}

}  // namespace

// For "NUMERIC( 10 , 2 )" the inner text is "10 , 2", the comma splits it, and ToIntOr trims each
// half to give 10 and 2. Text after the closing bracket is dropped, so "INT(10) UNSIGNED" has the
// name "INT". Without a complete pair of brackets the name stays the text as given.
void GetSQLTypeMeasures(const std::string& type_name, std::string& name, int& length, int& scale) {
  length = -1;
  scale = -1;
  name = type_name;
  const std::size_t open = type_name.find('(');
  const std::size_t close = type_name.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos)
    return;
  const std::string inner = TrimBlanks(type_name.substr(open + 1, close - open - 1));
  // "DECIMAL (10,2)" is common: the blank before '(' is not part of the name.
  name = TrimBlanks(type_name.substr(0, open));
  const std::size_t comma = inner.find(',');
  if (comma == std::string::npos) {
    length = ToIntOr(inner, -1);
  } else {
    length = ToIntOr(inner.substr(0, comma), -1);
    scale = ToIntOr(inner.substr(comma + 1), -1);
  }
}

TSQLiteRecordSet::TSQLiteRecordSet() {
  SetFetchRows(25);
  // Rules added to DataTypeMap() are checked against the registered database types.
  RegisterSQLiteDBTypes();
}

TSQLiteRecordSet::~TSQLiteRecordSet() {
  try {
    // Closing belongs here and not in the base destructor: once this destructor has ended, virtual
    // calls no longer reach overrides such as InternalClose.
    Close();
    UnPrepare();
  } catch (...) {
    // A destructor cannot report a failed close.
  }
}

// SQLiteCommand() relies on this: its cast succeeds because the command made here is a
// TSQLiteCommand.
std::unique_ptr<TQlCommand> TSQLiteRecordSet::CreateCommand() {
  return std::make_unique<TSQLiteCommand>();
}

TSQLiteCommand& TSQLiteRecordSet::SQLiteCommand() {
  auto* command = dynamic_cast<TSQLiteCommand*>(&GetCommand());
  XB_ASSERT(command != nullptr);
  return *command;
}

// Throws when no connection is assigned, so callers can use the reference without a check of their
// own. GetDataType asks the command instead, because it has to work without a connection.
TSQLiteConnection& TSQLiteRecordSet::Connection() {
  TSQLiteConnection* connection = SQLiteCommand().SQLiteConnection();
  if (connection == nullptr)
    throw EDatabaseError(sqlite_msg::kConnectionNotDefined);
  return *connection;
}

TSQLiteRecordSet::TRowSource TSQLiteRecordSet::RowSource() {
  TSQLiteCommand& command = SQLiteCommand();
  TSQLiteConnection& connection = Connection();
  // The values follow the member order of TRowSource. It holds references and the current
  // statement handle, so it is made anew for each block and not kept.
  return TRowSource{connection, connection.API(), command, command.Statement(),
                    FormatIsYearFirst(command.DateFormat())};
}

// Takes effect when columns are next described, while FetchBlock looks at the flag for each row.
// Set it before opening, so that the described types and the values agree.
bool TSQLiteRecordSet::SetProp(int prop, const Variant& value) {
  if (prop == prDumpData) {
    dump_mode_ = value.AsBoolean();
    return true;
  }
  return TQlRecordSet::SetProp(prop, value);
}

bool TSQLiteRecordSet::GetProp(int prop, Variant& value) const {
  if (prop == prDumpData) {
    value = Variant(dump_mode_);
    return true;
  }
  return TQlRecordSet::GetProp(prop, value);
}

// The name alone decides; length and scale play no part. DescribeFieldDesc passes the name in
// upper case and without its brackets.
int TSQLiteRecordSet::GetDBType(const std::string& type_name, int /*length*/, int /*scale*/) {
  return TSQLiteConverterManager::GetDBType(type_name);
}

// Expects an upper-case name, as the comparisons are case-sensitive. Exact names are tested before
// the looser rules, and the first match wins. "VARCHAR" and "NCHAR" are caught by the search for
// CHAR anywhere in the name, "DOUBLE PRECISION" by its prefix. A name that matches nothing is a
// string, which DescribeFieldDesc turns into a memo when it has no length.
TFieldType TSQLiteRecordSet::GetDataType(const std::string& type_name, int /*db_type*/,
                                         int /*length*/, int /*scale*/) {
  const std::string& t = type_name;
  if (t == "INT2" || t == "SMALLINT" || t == "SMALL INT" || t == "TINYINT" || t == "TINY INT") {
    return ftInt16;
  }
  if (t == "BIGINT" || t == "BIG INT" || t == "UNSIGNED BIG INT" || t == "UNSIGNED BIGINT" ||
      t == "INT8" || t == "INT64") {
    return ftInt64;
  }
  if (t == "INT" || t == "INTEGER" || t == "MEDIUMINT" || t == "MEDIUM INT")
    return ftInt32;
  if (t.find("CHAR") != std::string::npos)
    return ftString;
  if (StartsWith(t, "TEXT") || StartsWith(t, "CLOB"))
    return ftMemo;
  if (StartsWith(t, "BLOB"))
    return ftBlob;
  if (StartsWith(t, "REAL") || StartsWith(t, "FLOAT") || StartsWith(t, "DOUBLE")) {
    return ftDouble;
  }
  if (t == "NUMERIC" || t == "DECIMAL" || t == "NUMBER") {
    TSQLiteCommand& command = SQLiteCommand();
    const TSQLiteConnection* connection = command.SQLiteConnection();
    // Either the command or the connection can switch the option on. FMTBCD is tested before BCD
    // and so wins when both are set; with neither, the column is a double and may lose digits.
    if (command.EnableFMTBCD() || (connection != nullptr && connection->EnableFMTBCD())) {
      return ftFmtBCD;
    }
    if (command.EnableBCD() || (connection != nullptr && connection->EnableBCD()))
      return ftBCD;
    return ftDouble;
  }
  if (t == "MONEY")
    return ftCurrency;
  if (StartsWith(t, "BOOL"))
    return ftBoolean;
  if (t == "BINARY" || t == "VARBINARY")
    return ftVarBytes;
  if (t == "DATE")
    return ftDate;
  if (t == "TIME")
    return ftTime;
  if (t == "DATETIME" || t == "TIMESTAMP")
    return ftDateTime;
  return ftString;
}

void TSQLiteRecordSet::InternalPrepare() {
  TQlRecordSet::InternalPrepare();
  // Comes after the base class has prepared the command, the same order that CreateFieldDescs uses
  // when it prepares one itself.
  SQLiteCommand().DetectCommandType();
}

void TSQLiteRecordSet::InternalClose() {
  TSQLiteCommand& command = SQLiteCommand();
  // A state at or below csPrepared is left as it is, so closing never raises the state of a
  // command that was not prepared.
  if (command.GetCursorState() > csPrepared)
    command.SetCursorState(csPrepared);
  TQlRecordSet::InternalClose();
}

void TSQLiteRecordSet::ExecCommand() {
  TSQLiteCommand& command = SQLiteCommand();
  command.InitFormatSettings();
  command.Execute();
  if (command.GetCommandType() == ctCursor && command.GetPrepared()) {
    // The first step has been taken by now, so an empty result is already known: SQLITE_DONE means
    // there is no row to read and the cursor counts as fetched. Otherwise the statement stands on
    // the first row, where FetchBlock begins.
    command.SetCursorState(command.LastStepResult() == SQLITE_DONE ? csFetched : csExecuted);
  }
}

void TSQLiteRecordSet::CreateFieldDescs() {
  TSQLiteCommand& command = SQLiteCommand();
  // Fields can be asked for before the command was prepared. The type is detected again
  // afterwards, because the check below depends on it.
  if (!command.GetPrepared() && command.GetCommandType() != ctStatement) {
    command.Prepare();
    command.DetectCommandType();
  }
  if (command.GetCommandType() != ctCursor)
    throw EDatabaseError(sqlite_msg::kNotRows);
  TSQLite3API& api = Connection().API();
  const int count = api.sqlite3_column_count(command.Statement());
  std::vector<TFieldDesc>& list = fields();
  list.clear();
  // Has to come before the loop: DescribeFieldDesc writes into mappings_ by column number.
  // Assigning fresh entries also drops the rules found for an earlier statement.
  mappings_.assign(static_cast<std::size_t>(count), TFetchMapping{});
  for (int i = 0; i < count; ++i) {
    TFieldDesc field;
    DescribeFieldDesc(field, i);
    list.push_back(std::move(field));
  }
  // A composite primary key has no identity column.
  std::map<std::string, int> key_counts;
  // Needs a pass of its own, since DescribeFieldDesc sees one column at a time. With primary key
  // (x, y) both columns are keys of the same table, the count is 2, and the next loop clears the
  // flag on both. A table without key columns counts 0 and is left alone.
  for (const TFieldDesc& field : list) {
    if (field.is_key && !field.table_name.empty())
      ++key_counts[field.table_name];
  }
  for (TFieldDesc& field : list) {
    if (!field.table_name.empty() && key_counts[field.table_name] >= 2) {
      field.is_auto_increment = false;
    }
  }
}

// Works in four steps: find the origin and declared type, choose a data type, adjust it for length
// and Unicode, then set size and scale within the type's limits. During the work -1 means no
// length or scale was declared; it becomes 0 before the field is filled.
void TSQLiteRecordSet::DescribeFieldDesc(TFieldDesc& field, int column) {
  TSQLiteConnection& connection = Connection();
  TSQLite3API& api = connection.API();
  sqlite3_stmt* statement = SQLiteCommand().Statement();
  field.field_no = column + 1;
  field.column_index = column;
  const char* name = api.sqlite3_column_name(statement, column);
  field.name = connection.DecodeStringA(name != nullptr ? name : "");
  std::string declared;
  // SQLite offers these calls only when built with column metadata. Without them the table name
  // and the key flags keep their defaults, and the type comes from sqlite3_column_decltype below.
  if (api.IsMetaDataAPIAvailable()) {
    const char* origin = api.sqlite3_column_origin_name(statement, column);
    const char* table = api.sqlite3_column_table_name(statement, column);
    const char* database = api.sqlite3_column_database_name(statement, column);
    field.actual_name = connection.DecodeStringA(origin != nullptr ? origin : "");
    // SQLite gives no table for an expression such as "1 + 1", so the field then keeps an empty
    // table name and is not taken for a key.
    if (table != nullptr && table[0] != '\0') {
      const std::string table_name = connection.DecodeStringA(table);
      field.table_name = SQLiteInfo().QuoteIfNeed(table_name);
      if (database != nullptr && database[0] != '\0') {
        field.table_name_full = connection.DecodeStringA(database) + "." + field.table_name;
      }
      const char* decl = nullptr;
      const char* collation = nullptr;
      int not_null = 0;
      int primary_key = 0;
      int autoinc = 0;
      if (origin != nullptr && api.sqlite3_table_column_metadata(
                                   api.Database(), database, table, origin, &decl, &collation,
                                   &not_null, &primary_key, &autoinc) == SQLITE_OK) {
        // Upper case is needed here because GetDataType and the INTEGER test below compare with
        // upper-case names.
        declared = SQLiteInfo().Unquote(UpperAscii(decl != nullptr ? decl : ""));
        field.required = not_null != 0;
        field.is_key = primary_key != 0;
        // In SQLite a primary key declared exactly INTEGER is an alias of the rowid and is
        // numbered by SQLite even without AUTOINCREMENT. A key declared INT is not, so the full
        // word is compared.
        field.is_auto_increment = autoinc != 0 || (primary_key != 0 && declared == "INTEGER");
      }
    }
  }
  TFieldType data_type = ftUnknown;
  int length = 0;
  int scale = 0;
  // Every column is a wide memo in dump mode, whatever its declaration, because
  // ReadFieldValuesForDump stores text for all of them. Type lookup and mapping rules are skipped.
  if (dump_mode_) {
    data_type = ftWideMemo;
  } else {
    // Reached without a declared type when the metadata calls are not available, failed, or found
    // none.
    if (declared.empty()) {
      const char* decl = api.sqlite3_column_decltype(statement, column);
      declared = UpperAscii(decl != nullptr ? decl : "");
    }
    TFetchMapping& mapping = mappings_[static_cast<std::size_t>(column)];
    if (!declared.empty()) {
      std::string type_name;
      GetSQLTypeMeasures(declared, type_name, length, scale);
      field.db_type = GetDBType(type_name, length, scale);
      const TFieldType natural = GetDataType(type_name, field.db_type, length, scale);
      // A matching rule replaces the natural type and fills the mapping, which ReadFieldValues
      // uses later. The length and scale tested by the rules are the declared ones, with -1 for
      // none.
      data_type =
          data_type_map_.DetectFetchMapping(field.name, static_cast<std::uint16_t>(field.db_type),
                                            length, scale, natural, mapping)
              ? mapping.DataType
              : natural;
    } else if (!field.actual_name.empty()) {
      // A table column declared without a type, as in "create table t(a)". Its rows may hold any
      // storage class, so the first row is not used as a guide; the missing length makes it a memo
      // below.
      data_type = ftString;
      field.db_type = kSQLiteUnknown;
      length = -1;
      scale = -1;
    } else {
      // An expression: typed from the storage class of the row the statement stands on.
      const int storage = api.sqlite3_column_type(statement, column);
      field.db_type = TSQLiteConverterManager::GetDBType(storage);
      length = -1;
      scale = -1;
      TFieldType natural = ftString;
      switch (storage) {
        case SQLITE_INTEGER:
          natural = ftInt64;
          break;
        case SQLITE_FLOAT:
          natural = ftDouble;
          break;
        case SQLITE_BLOB:
          natural = ftBlob;
          break;
        // Text and NULL both land here. A column whose first row is NULL therefore becomes a
        // string without a length, and so a memo.
        default:
          natural = ftString;
          break;
      }
      data_type =
          data_type_map_.DetectFetchMapping(field.name, static_cast<std::uint16_t>(field.db_type),
                                            length, scale, natural, mapping)
              ? mapping.DataType
              : natural;
    }
    if (field.actual_name.empty())
      field.actual_name = field.name;
    // A string without a length, or of 255 characters or more unless LongStrings is on, is held as
    // a memo: varchar(300) becomes ftMemo, varchar(254) stays a string. The test is on the
    // declared characters, before they are turned into bytes.
    if ((data_type == ftString || data_type == ftWideString) &&
        ((length >= 255 && !LongStrings()) || length < 0)) {
      data_type = data_type == ftString ? ftMemo : ftWideMemo;
    } else if (data_type == ftVarBytes && length < 1) {
      data_type = ftBlob;
    }
    // Follows the memo decision so that strings and the memos made from them are both widened.
    if (connection.UseUnicode()) {
      if (data_type == ftString)
        data_type = ftWideString;
      if (data_type == ftMemo)
        data_type = ftWideMemo;
    }
  }
  // Dump mode skips the branch above, so the name is filled in here for its columns too.
  if (field.actual_name.empty())
    field.actual_name = field.name;
  // ReadValue cuts a value only when the size is above 0, so an undeclared length ends up as no
  // limit.
  if (length < 0)
    length = 0;
  if (scale < 0)
    scale = 0;
  // Without Unicode the values are bytes, so the declared characters are multiplied by the most
  // bytes one can take: varchar(20) at 4 bytes gives 80. Memos are not scaled and keep the
  // declared number.
  if (!connection.UseUnicode() && (data_type == ftString || data_type == ftWideString ||
                                   data_type == ftFixedChar || data_type == ftFixedWideChar)) {
    length *= connection.CharLength();
  }
  int size = length;
  // Strings and byte values of 32 or more move to the Ext types unless FlatBuffers is on. At 4
  // bytes a character, char(5) has size 20 and stays ftString, while varchar(20) has 80 and
  // becomes ftExtString.
  switch (data_type) {
    case ftVarBytes:
      if (size >= 32 && !FlatBuffers())
        data_type = ftExtVarBytes;
      break;
    case ftFmtBCD:
      // An undeclared or too large precision becomes 32, and the scale may not exceed it.
      // numeric(40,10) gives size 32 and scale 10, while field.length still says 40.
      size = length < 1 || length > 32 ? 32 : length;
      scale = std::min(scale, size);
      break;
    case ftBCD:
      // ReadValue stores this type as an integer scaled by 10000, which leaves room for four
      // decimals. numeric(20,6) therefore gives size 18 and scale 4.
      size = length < 1 || length > 18 ? 18 : length;
      scale = std::min(scale, 4);
      break;
    case ftString:
      if (size >= 32 && !FlatBuffers())
        data_type = ftExtString;
      break;
    case ftWideString:
      if (size >= 32 && !FlatBuffers())
        data_type = ftExtWideString;
      break;
    default:
      break;
  }
  field.data_type = data_type;
  field.length = length;
  field.scale = scale;
  field.size = size;
}

// Starts from -1, so a result without a suitable column does not keep the index of an earlier
// statement. The first match wins.
void TSQLiteRecordSet::DetectIdentityField() {
  SetIdentityField(-1);
  const std::vector<TFieldDesc>& list = Fields();
  // The updating table is the first table a column comes from.
  std::string updating_table;
  for (const TFieldDesc& field : list) {
    if (!field.table_name.empty()) {
      updating_table = field.table_name;
      break;
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TFieldDesc& field = list[i];
    const bool named_rowid = UpperAscii(field.name) == "ROWID";
    // The table has to match as well: in a join, an auto-increment column of the second table is
    // not the identity of the table being updated. A column named rowid in any case counts even
    // without the flag.
    if ((field.is_auto_increment || named_rowid) && field.table_name == updating_table) {
      SetIdentityField(static_cast<int>(i));
      return;
    }
  }
}

// Copies the current row first and steps afterwards, so it must not be called once the result is
// exhausted. With 60 rows and blocks of 25 the calls return 25, 25 and 10 rows, and the third one
// meets SQLITE_DONE.
void TSQLiteRecordSet::FetchBlock(std::vector<TRecord>& block) {
  const TRowSource from = RowSource();
  TSQLiteCommand& command = from.command;
  int count = 0;
  for (;;) {
    // The record may still hold values of an earlier row. Both readers assign every field, NULL
    // included, so nothing old remains.
    TRecord record = TakeRecord();
    if (dump_mode_) {
      ReadFieldValuesForDump(from, record);
    } else {
      ReadFieldValues(from, record);
    }
    block.push_back(std::move(record));
    ++count;
    const int result = command.Step();
    if (result == SQLITE_DONE) {
      command.SetCursorState(csFetched);
      return;
    }
    if (result != SQLITE_ROW)
      command.Check(result);
    // Tested after the step, so the statement already stands on the first row of the next block.
    // Returning before the step would deliver the last row twice.
    if (count >= FetchRows())
      return;
  }
}

namespace {

// Numbers SQLite can hand over exactly (an unsigned 64-bit value may not fit its integer).
bool IsExactNumberType(TFieldType t) {
  return IsNumberType(t) && t != ftUInt64;
}

// Whether the decimal text `text` is a number the column type holds without losing a digit:
// integer types the whole number in their range, the others at most 15 significant digits.
// Text that is no plain decimal number is left to the type's own conversion.
bool FitsNumberType(std::string_view text, TFieldType t) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  std::size_t end = text.size();
  while (end > i && text[end - 1] == ' ')
    --end;
  const std::string_view s = text.substr(i, end - i);
  std::size_t k = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  // Significant digits are counted from the first one that is not zero, on both sides of the point
  // and with trailing zeros: "0.00120" counts 3.
  int digits = 0;
  int significant = 0;
  bool point = false;
  bool leading = true;
  for (; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9')
      return true;  // not plain decimal text
    ++digits;
    if (c != '0')
      leading = false;
    if (!leading)
      ++significant;
  }
  // Blank text, a lone sign or a lone point has no digits and is left to the type's own
  // conversion.
  if (digits == 0)
    return true;
  if (t >= ftInt8 && t <= ftUInt32) {
    if (point)
      return true;
    // The range tested is that of 64 bits, not of the column's own type. "4294967296" in an
    // ftInt32 column passes here, and SetIntegerWithin then keeps it whole. A number of 21 digits
    // fails and stays text.
    std::int64_t value = 0;
    // from_chars accepts a minus sign but not a plus, so the plus is skipped. s is not empty here,
    // as it holds at least one digit.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size();
  }
  return significant <= 15;
}

}  // namespace

namespace {

// A value of an integer column as the column's type, or, when SQLite holds a number outside
// that type's range (a rowid past 2^31 in a column declared INTEGER), as the 64-bit number
// it is: never cut to the low bits.
template <typename T>
void SetIntegerWithin(sqlite3_int64 value, Variant& out) {
  // Compared in 64 bits, before any narrowing: 40000 is above the 16-bit maximum of 32767 and goes
  // out as a 64-bit number, while -32768 still fits.
  if (value < static_cast<sqlite3_int64>(std::numeric_limits<T>::min()) ||
      value > static_cast<sqlite3_int64>(std::numeric_limits<T>::max())) {
    out.SetInteger(static_cast<std::int64_t>(value));
    return;
  }
  out.SetInteger(static_cast<T>(value));
}

}  // namespace

// The column counts from 0, and a size of 0 means the value is not cut. Each path that returns
// sets the value, which lets the caller pass one left over from another row.
void TSQLiteRecordSet::ReadValue(const TRowSource& from, int column, TFieldType data_type, int size,
                                 Variant& value) {
  TSQLiteConnection& connection = from.connection;
  TSQLite3API& api = from.api;
  TSQLiteCommand& command = from.command;
  // The cell itself, asked once: each sqlite3_column_* call looks the column up and checks
  // the statement again. Used as a protected value, which it is on our connections: they
  // are opened without a mutex, where SQLite makes no difference between the two.
  sqlite3_value* cell = api.sqlite3_column_value(from.statement, column);
  const int storage = api.sqlite3_value_type(cell);
  // Handled before the types: SQLite would convert NULL to 0 or to an empty text, and the
  // difference would be lost.
  if (storage == SQLITE_NULL) {
    value.SetNull();
    return;
  }
  // The column's text where SQLite keeps it, valid until the next step; no copy. The text
  // first, then its length: asking for the text may convert the value and change its length.
  // No text for a value that has one means the conversion ran out of memory.
  auto text_view = [&]() -> std::string_view {
    const unsigned char* t = api.sqlite3_value_text(cell);
    const int n = api.sqlite3_value_bytes(cell);
    if (t == nullptr)
      throw std::bad_alloc();
    return std::string_view(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n));
  };
  auto bytes = [&]() -> TBytes {
    const auto* b = static_cast<const std::uint8_t*>(api.sqlite3_value_blob(cell));
    const int n = api.sqlite3_value_bytes(cell);
    // SQLite returns a null pointer for an empty blob as well, so it is a failure only when the
    // length says there should be bytes.
    if (b == nullptr && n > 0)
      throw std::bad_alloc();
    return b != nullptr ? TBytes(b, b + n) : TBytes();
  };
  // A number column whose value came as decimal text (a DBF number wider than 64 bits or
  // than a double's digits) keeps that text: reading it as the column's type would clamp
  // or round it.
  if (storage == SQLITE_TEXT && IsExactNumberType(data_type)) {
    const std::string_view text = text_view();
    if (!FitsNumberType(text, data_type)) {
      value = Variant(text);
      return;
    }
  }
  switch (data_type) {
    case ftString:
    case ftGuid: {
      if (data_type == ftGuid && storage != SQLITE_TEXT) {
        value = Variant::Null();
        return;
      }
      std::string text = connection.DecodeStringA(text_view());
      // The size counts bytes here, since DescribeFieldDesc has already multiplied the characters
      // by CharLength.
      if (size > 0 && text.size() > static_cast<std::size_t>(size)) {
        text.resize(static_cast<std::size_t>(size));
      }
      value = Variant(std::move(text));
      return;
    }
    // Strings of this type are not cut; the declared length is not enforced on them.
    case ftExtString:
      value = Variant(connection.DecodeStringA(text_view()));
      return;
    case ftWideString:
    case ftExtWideString:
      // Kept as the UTF-8 SQLite holds; the cut to the column's size counts UTF-16 units.
      value.SetUtf8(text_view(), data_type == ftWideString && size > 0
                                     ? static_cast<std::size_t>(size)
                                     : std::string_view::npos);
      return;
    case ftInt8:
    case ftInt16:
      SetIntegerWithin<std::int16_t>(api.sqlite3_value_int64(cell), value);
      return;
    case ftInt32:
      SetIntegerWithin<std::int32_t>(api.sqlite3_value_int64(cell), value);
      return;
    case ftInt64:
      value.SetInteger(static_cast<std::int64_t>(api.sqlite3_value_int64(cell)));
      return;
    case ftUInt8:
      SetIntegerWithin<std::uint8_t>(api.sqlite3_value_int64(cell), value);
      return;
    case ftUInt16:
      SetIntegerWithin<std::uint16_t>(api.sqlite3_value_int64(cell), value);
      return;
    case ftUInt32:
      SetIntegerWithin<std::uint32_t>(api.sqlite3_value_int64(cell), value);
      return;
    case ftSingle:
      value = Variant(static_cast<float>(api.sqlite3_value_double(cell)));
      return;
    case ftDouble:
      value.SetDouble(api.sqlite3_value_double(cell));
      return;
    case ftCurrency:
      // Currency is held as an integer of ten-thousandths: 1.25 becomes 12500. Rounding instead of
      // truncating keeps a product just under the whole number from losing one unit.
      value = Variant::FromCurrency(std::llround(api.sqlite3_value_double(cell) * 10000.0));
      return;
    case ftExtended:
      value.SetDouble(storage == SQLITE_INTEGER ? static_cast<double>(api.sqlite3_value_int64(cell))
                                                : api.sqlite3_value_double(cell));
      return;
    case ftBCD:
      value = Variant::FromCurrency(storage == SQLITE_INTEGER
                                        ? static_cast<std::int64_t>(api.sqlite3_value_int64(cell)) *
                                              10000
                                        : std::llround(api.sqlite3_value_double(cell) * 10000.0));
      return;
    case ftFmtBCD:
      // A 64-bit integer is kept as such, because a double cannot hold every whole number beyond
      // 2^53.
      if (storage == SQLITE_INTEGER) {
        value.SetInteger(static_cast<std::int64_t>(api.sqlite3_value_int64(cell)));
      } else {
        value.SetDouble(api.sqlite3_value_double(cell));
      }
      return;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftSQLTimeStamp: {
      // A date stored as a number arrives as text too, since SQLite converts it; NumericDates then
      // tells ConvertStrToDateTime how to read it.
      const std::string_view text = text_view();
      TDateTime date = 0;
      // A shortcut for plain dates in a year-first format, without decoding the text. When
      // ReadIsoDate does not accept the text, the general conversion below takes over.
      if (data_type == ftDate && from.year_first_dates &&
          ReadIsoDate(text, command.DateSeparator(), date)) {
        value.SetDateTime(date);
        return;
      }
      int fraction = 0;
      TDateTime moment = ConvertStrToDateTime(
          data_type, connection.DecodeStringA(text), command.DateFormat(), command.DateSeparator(),
          command.TimeFormat(), command.TimeSeparator(), connection.NumericDates(), fraction);
      // ConvertStrToDateTime returns the fraction separately. It is added just for ftSQLTimeStamp,
      // as a part of a day.
      if (data_type == ftSQLTimeStamp && fraction != 0) {
        moment += static_cast<double>(fraction) / kMSecsPerDay;
      }
      value.SetDateTime(moment);
      return;
    }
    case ftBoolean:
      value.SetBoolean(api.sqlite3_value_int64(cell) != 0);
      return;
    case ftBytes: {
      TBytes held = bytes();
      if (size > 0 && held.size() > static_cast<std::size_t>(size)) {
        held.resize(static_cast<std::size_t>(size));
      }
      value = Variant(std::move(held));
      return;
    }
    case ftVarBytes:
    case ftExtVarBytes:
      value = Variant(bytes());
      return;
    case ftBlob: {
      auto blob = std::make_shared<TBlob>(false);
      blob->SetRollback(false);
      const TBytes held = bytes();
      blob->Assign(held);
      value = Variant(std::move(blob));
      return;
    }
    case ftMemo: {
      auto blob = std::make_shared<TBlob>(false);
      blob->SetRollback(false);
      blob->SetAsString(connection.DecodeStringA(text_view()));
      value = Variant(std::move(blob));
      return;
    }
    case ftWideMemo: {
      // Wide memos go straight from SQLite's UTF-8 to UTF-16 and bypass DecodeStringA, which the
      // narrow memo above uses.
      auto blob = std::make_shared<TBlob>(true);
      blob->SetRollback(false);
      blob->SetAsWideString(Utf8ToUtf16(text_view()));
      value = Variant(std::move(blob));
      return;
    }
    default:
      XB_ASSERT_MSG(false, "unexpected data type " + std::to_string(data_type) + " in field " +
                               std::to_string(column + 1));
      value = Variant::Null();
      return;
  }
}

void TSQLiteRecordSet::ReadFieldValues(const TRowSource& from, TRecord& record) {
  const std::vector<TFieldDesc>& list = Fields();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TFieldDesc& field = list[i];
    // A negative index marks a field that no result column feeds, so there is nothing to ask
    // SQLite for.
    if (field.column_index < 0) {
      record[i] = Variant::Null();
      continue;
    }
    // mappings_ goes by field position, while the value is read by column_index. The bounds test
    // covers fields beyond the described columns, and a null Rule means no rule matched.
    const TFetchMapping* mapping =
        i < mappings_.size() && mappings_[i].Rule != nullptr ? &mappings_[i] : nullptr;
    if (mapping == nullptr) {
      ReadValue(from, field.column_index, field.data_type, field.size, record[i]);
      continue;
    }
    // A mapped column is read as its held type and shown through the converter.
    Variant held;
    // Size 0 reads the held value uncut, so the converter gets all of it. NULL is not passed to
    // the converter and stays NULL.
    ReadValue(from, field.column_index, mapping->InternalDataType, 0, held);
    if (mapping->OnDemandConverter != nullptr && mapping->OnDemandConverter->Read != nullptr &&
        !held.IsNull()) {
      Variant shown;
      TConvertInfo info{held, shown};
      mapping->OnDemandConverter->Read(info);
      record[i] = std::move(shown);
    } else {
      record[i] = std::move(held);
    }
  }
}

// The storage class of each single value picks the literal, not the column's type, so one column
// can give 7 in one row and 'abc' in the next. SQL NULL becomes the text NULL, not a null value.
void TSQLiteRecordSet::ReadFieldValuesForDump(const TRowSource& from, TRecord& record) {
  TSQLiteConnection& connection = from.connection;
  TSQLite3API& api = from.api;
  sqlite3_stmt* statement = from.statement;
  const std::vector<TFieldDesc>& list = Fields();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int column = list[i].column_index;
    std::u16string literal;
    switch (column < 0 ? SQLITE_NULL : api.sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        literal = AnsiToUnicode(std::to_string(api.sqlite3_column_int64(statement, column)));
        break;
      case SQLITE_FLOAT:
        literal = AnsiToUnicode(DoubleText(api.sqlite3_column_double(statement, column)));
        break;
      case SQLITE_TEXT: {
        const unsigned char* t = api.sqlite3_column_text(statement, column);
        const int n = api.sqlite3_column_bytes(statement, column);
        std::u16string value = connection.DecodeStringW(
            std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)));
        literal = u"'";
        // A quote inside the text is doubled, as SQL requires: it's becomes 'it''s'.
        for (char16_t c : value) {
          literal += c;
          if (c == u'\'')
            literal += c;
        }
        literal += u"'";
        break;
      }
      case SQLITE_BLOB: {
        static constexpr char16_t kHex[] = u"0123456789ABCDEF";
        const auto* b =
            static_cast<const std::uint8_t*>(api.sqlite3_column_blob(statement, column));
        const int n = api.sqlite3_column_bytes(statement, column);
        literal = u"X'";
        // Two digits per byte, the high half first: the bytes 0A FF give X'0AFF'. An empty blob
        // skips the loop and gives X''.
        for (int k = 0; k < n; ++k) {
          literal += kHex[b[k] >> 4];
          literal += kHex[b[k] & 0x0F];
        }
        literal += u"'";
        break;
      }
      default:
        literal = u"NULL";
        break;
    }
    // Wide, to match the ftWideMemo that DescribeFieldDesc gives every column in dump mode.
    auto blob = std::make_shared<TBlob>(true);
    blob->SetRollback(false);
    blob->SetAsWideString(literal);
    record[i] = Variant(std::move(blob));
  }
}

}  // namespace xb
