#include "sqlite/sqlite_meta_data.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "contract/ascii_text.h"
#include "contract/errors.h"
#include "contract/ql_command.h"
#include "contract/ql_record_set.h"
#include "sqlite/sqlite_info.h"
#include "sqlite/sqlite_record_set.h"

namespace xb {

namespace {

// Values of the listing statements: expressions without a declared type arrive as memos,
// texts or integers depending on the first row, so every read goes through text.
std::string Text(const Variant& v) {
  // Null and empty text both become "", so a caller that must tell a null apart tests the variant
  // itself, as GetColumns does for the default value.
  return v.IsEmptyOrNull() ? std::string() : v.AsAnsiString();
}

int Int(const Variant& v) {
  // Null counts as 0, so an absent flag reads as off.
  return v.IsEmptyOrNull() ? 0 : Variant(Text(v)).AsInteger();
}

const TSQLiteInfo& SQLiteInfo() {
  // Built on first use and then shared by the listings that need Unquote.
  static const TSQLiteInfo info;
  return info;
}

using Params = std::initializer_list<std::pair<const char*, std::string>>;

// Opens `sql` on `rs` with the named parameters bound to text values.
void OpenWith(TQlRecordSet& rs, const std::string& sql, Params params) {
  // The record set may still hold the preceding statement, so it is closed before the text
  // changes. The parameters are looked up only after SetSQL, because they belong to the new text.
  rs.Close();
  rs.SetSQL(sql);
  for (const auto& [name, value] : params) {
    TParamDesc* param = rs.GetCommand().Params().FindParam(name);
    // The statements and their parameter names are both written in this file, so a miss is a
    // programming error and not bad input.
    if (param == nullptr)
      throw EAssertionFailed(std::string("metadata statement lacks parameter ") + name);
    param->SetDataType(ftString);
    param->SetValue(Variant(value));
  }
  rs.Open();
}

// Returns a reference into the record set, not a copy; the callers finish with it before they call
// Next or Close.
const Variant& Field(TQlRecordSet& rs, const char* name) {
  const int index = rs.FindField(name);
  if (index < 0)
    throw EAssertionFailed(std::string("metadata statement lacks column ") + name);
  return rs.GetFieldValue(index);
}

// Any kind other than the three named here is reported as FOREIGN KEY, so a new kind needs a case
// of its own.
const char* ConstraintTypeName(std::uint8_t kind) {
  switch (kind) {
    case kConstraintPrimaryKey:
      return "PRIMARY KEY";
    case kConstraintUnique:
      return "UNIQUE";
    case kConstraintCheck:
      return "CHECK";
    default:
      return "FOREIGN KEY";
  }
}

// The CREATE TABLE text of `table_name` (letter case ignored); empty when there is none.
std::string TableSQL(TQlRecordSet& rs, const std::string& table_name) {
  // A view fails the type test and gives empty text, which is why the constraint listings return
  // no rows for it.
  OpenWith(rs, "SELECT sql FROM sqlite_master WHERE name = :name COLLATE NOCASE AND type = 'table'",
           {{"name", table_name}});
  std::string sql;
  if (!rs.Eof())
    sql = Text(Field(rs, "sql"));
  rs.Close();
  return sql;
}

}  // namespace

TSQLiteMetaData::TSQLiteMetaData() = default;
TSQLiteMetaData::~TSQLiteMetaData() = default;

std::unique_ptr<TQlRecordSet> TSQLiteMetaData::CreateRecordSet() {
  return std::make_unique<TSQLiteRecordSet>();
}

void TSQLiteMetaData::InternalGetRestrictionsList(std::vector<std::string>& list,
                                                  const std::string& kind) {
  // Kinds match whatever their letter case or surrounding blanks. Those not named here are left to
  // the base class.
  const std::string name = AsciiLower(TrimBlanks(kind));
  if (name == "tables")
    list = {"TABLE_NAME", "TABLE_TYPE"};
  else if (name == "indexcolumns")
    list = {"TABLE_NAME", "INDEX_NAME", "UNIQUE"};
  else if (name == "constraints")
    list = {"TABLE_NAME"};
  else if (name == "constraintcolumns")
    list = {"TABLE_NAME", "CONSTRAINT_NAME"};
  else
    TQlMetaData::InternalGetRestrictionsList(list, kind);
}

std::string TSQLiteMetaData::GetTypesForSQL(const std::string& object_types,
                                            const std::vector<std::string>& allowed_types) {
  std::vector<std::string> wanted;
  std::size_t start = 0;
  // The bound is <= so that an empty last item still ends the loop normally. For " view , table"
  // (13 characters) the comma at 6 gives "view", the search from 7 finds none and gives "table",
  // and start becomes 14, which stops the loop.
  while (start <= object_types.size()) {
    std::size_t comma = object_types.find(',', start);
    if (comma == std::string::npos)
      comma = object_types.size();
    const std::string item = AsciiLower(TrimBlanks(object_types.substr(start, comma - start)));
    if (!item.empty())
      wanted.push_back(item);
    start = comma + 1;
  }
  std::string result;
  // Walking the allowed types, not the wanted ones, fixes the order and drops unknown or repeated
  // items: "index,table" gives only 'table'.
  for (const std::string& type : allowed_types) {
    if (!wanted.empty() &&
        std::find(wanted.begin(), wanted.end(), AsciiLower(type)) == wanted.end())
      continue;
    if (!result.empty())
      result += ", ";
    result += '\'';
    // A quote inside a type is doubled, as an SQL string literal requires.
    for (char c : type) {
      result += c;
      if (c == '\'')
        result += '\'';
    }
    result += '\'';
  }
  // With nothing selected the caller's condition becomes IN (''), which no table or view matches.
  return result.empty() ? "''" : result;
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetTables(const TStrings& restrictions) {
  const std::string table_name = RestrictionValue(restrictions, "TABLE_NAME");
  // The list is put together from the allowed names and not from the restriction's text, so it can
  // be joined into the statement below.
  const std::string types =
      GetTypesForSQL(AsciiLower(RestrictionValue(restrictions, "TABLE_TYPE")), {"table", "view"});
  CreateTablesFields();
  TQlRecordSet& rs = RecordSet();
  // The name condition and its parameter must come and go together: OpenWith throws when it is
  // given a parameter that the statement lacks.
  const std::string where = table_name.empty() ? "" : "name = :name COLLATE NOCASE AND ";
  const std::string sql = "SELECT name, type FROM sqlite_master WHERE " + where +
                          "lower(type) IN (" + types + ") ORDER BY name";
  if (table_name.empty())
    OpenWith(rs, sql, {});
  else
    OpenWith(rs, sql, {{"name", table_name}});
  for (; !rs.Eof(); rs.Next()) {
    InitRecord();
    SetFieldValue(3, Text(Field(rs, "name")));
    SetFieldValue(4, Text(Field(rs, "type")));
    AppendRecord();
  }
  rs.Close();
  return TakeData();
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetColumns(const TStrings& restrictions) {
  const std::string table_name = RequiredRestriction(restrictions, "TABLE_NAME");
  const std::string column_name = AsciiLower(RestrictionValue(restrictions, "COLUMN_NAME"));
  CreateColumnsFields();
  TQlRecordSet& rs = RecordSet();
  OpenWith(rs,
           "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(:name)"
           " ORDER BY cid",
           {{"name", SQLiteInfo().Unquote(table_name)}});
  for (; !rs.Eof(); rs.Next()) {
    const std::string name = Text(Field(rs, "name"));
    if (!column_name.empty() && AsciiLower(name) != column_name)
      continue;
    std::string type_name;
    // -1 stands for a measure that is not written. VARCHAR(30) gives length 30 and fills field 7
    // alone; NUMERIC(10, 2) gives 10 and 2 and fills fields 8 and 9 instead.
    int length = -1;
    int scale = -1;
    GetSQLTypeMeasures(Text(Field(rs, "type")), type_name, length, scale);
    InitRecord();
    SetFieldValue(3, table_name);
    SetFieldValue(4, name);
    // SQLite counts cid from 0, while listed positions start at 1.
    SetFieldValue(5, Int(Field(rs, "cid")) + 1);
    SetFieldValue(6, type_name);
    if (scale != -1) {
      SetFieldValue(8, length);
      SetFieldValue(9, scale);
    } else if (length != -1) {
      SetFieldValue(7, length);
    }
    // Turns "not null" into "nullable": 1 becomes 0 and 0 becomes 1.
    SetFieldValue(10, 1 - Int(Field(rs, "notnull")));
    // The default is SQL text with its quotes kept, such as 'n/a'. Without a default the field
    // stays null.
    const Variant& default_value = Field(rs, "dflt_value");
    if (!default_value.IsEmptyOrNull())
      SetFieldValue(11, Text(default_value));
    // This is the column's place in the primary key, not a mere flag: a key of two columns gives 1
    // and 2, and other columns give 0.
    SetFieldValue(12, Int(Field(rs, "pk")));
    AppendRecord();
  }
  rs.Close();
  return TakeData();
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetIndexes(const TStrings& restrictions) {
  const std::string table_name = RequiredRestriction(restrictions, "TABLE_NAME");
  const std::string index_name = AsciiLower(RestrictionValue(restrictions, "INDEX_NAME"));
  CreateIndexesFields();
  TQlRecordSet& rs = RecordSet();
  // The list also holds the indexes SQLite creates by itself for UNIQUE and PRIMARY KEY
  // constraints.
  OpenWith(rs, "SELECT seq, name, \"unique\" FROM pragma_index_list(:name) ORDER BY seq",
           {{"name", SQLiteInfo().Unquote(table_name)}});
  for (; !rs.Eof(); rs.Next()) {
    const std::string name = Text(Field(rs, "name"));
    if (!index_name.empty() && AsciiLower(name) != index_name)
      continue;
    InitRecord();
    SetFieldValue(3, table_name);
    SetFieldValue(6, name);
    SetFieldValue(7, Int(Field(rs, "unique")));
    AppendRecord();
  }
  rs.Close();
  return TakeData();
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetIndexColumns(const TStrings& restrictions) {
  const std::string table_name = RequiredRestriction(restrictions, "TABLE_NAME");
  const std::string index_name = AsciiLower(RestrictionValue(restrictions, "INDEX_NAME"));
  const std::string unique = RestrictionValue(restrictions, "UNIQUE");
  CreateIndexColumnsFields();
  TQlRecordSet& rs = RecordSet();
  OpenWith(rs, "SELECT seq, name, \"unique\" FROM pragma_index_list(:name) ORDER BY seq",
           {{"name", SQLiteInfo().Unquote(table_name)}});
  // The names are collected first because the loop below reopens the same record set for each
  // index.
  std::vector<std::string> indexes;
  for (; !rs.Eof(); rs.Next()) {
    const std::string name = Text(Field(rs, "name"));
    if (!index_name.empty() && AsciiLower(name) != index_name)
      continue;
    const bool is_unique = Int(Field(rs, "unique")) != 0;
    // The restriction is compared as text, so a value other than "1" or "0" matches no index at
    // all.
    if (!unique.empty() && unique != (is_unique ? "1" : "0"))
      continue;
    indexes.push_back(name);
  }
  rs.Close();
  // index_xinfo also returns auxiliary columns, such as the rowid at the end of an index; key = 1
  // keeps the indexed ones only.
  for (const std::string& index : indexes) {
    // index_xinfo rather than index_info: it tells descending key columns from ascending ones.
    OpenWith(rs,
             "SELECT seqno, name, \"desc\" FROM pragma_index_xinfo(:name) WHERE key = 1"
             " ORDER BY seqno",
             {{"name", index}});
    for (; !rs.Eof(); rs.Next()) {
      InitRecord();
      SetFieldValue(3, table_name);
      SetFieldValue(6, index);
      // An indexed expression has no column name, so its field stays null while its position and
      // sort order are still listed.
      const Variant& column = Field(rs, "name");
      if (!column.IsEmptyOrNull())
        SetFieldValue(7, Text(column));
      SetFieldValue(8, Int(Field(rs, "seqno")) + 1);
      SetFieldValue(9, Int(Field(rs, "desc")) != 0 ? "DESC" : "ASC");
      AppendRecord();
    }
    rs.Close();
  }
  return TakeData();
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetConstraints(const TStrings& restrictions) {
  // Not const, because ParseTableSQL takes the name by reference and fills it when empty. Here it
  // is never empty, so the caller's spelling goes into the rows.
  std::string table_name = RequiredRestriction(restrictions, "TABLE_NAME");
  CreateConstraintsFields();
  const std::string sql = TableSQL(RecordSet(), table_name);
  if (!sql.empty()) {
    TTableMembers members;
    ParseTableSQL(sql, table_name, members);
    for (const TConstraintInfo& constraint : members.Constraints) {
      InitRecord();
      SetFieldValue(3, table_name);
      SetFieldValue(4, constraint.Name);
      SetFieldValue(5, ConstraintTypeName(constraint.Kind));
      AppendRecord();
    }
  }
  return TakeData();
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetConstraintColumns(const TStrings& restrictions) {
  std::string table_name = RequiredRestriction(restrictions, "TABLE_NAME");
  const std::string constraint_name = RestrictionValue(restrictions, "CONSTRAINT_NAME");
  CreateConstraintColumnsFields();
  const std::string sql = TableSQL(RecordSet(), table_name);
  if (!sql.empty()) {
    TTableMembers members;
    ParseTableSQL(sql, table_name, members);
    for (const TConstraintInfo& constraint : members.Constraints) {
      // The names compared are those ParseTableSQL builds, so "PK_Order Lines" finds "pk_order
      // lines".
      if (!constraint_name.empty() && !SameTextAscii(constraint.Name, constraint_name))
        continue;
      for (std::size_t i = 0; i < constraint.Columns.size(); ++i) {
        InitRecord();
        SetFieldValue(3, table_name);
        SetFieldValue(4, constraint.Name);
        // ColumnIndex points into members.Columns. A negative index would turn into a huge one
        // here, and at() throws for an index outside the list.
        const auto column = static_cast<std::size_t>(constraint.Columns[i].ColumnIndex);
        SetFieldValue(5, members.Columns.at(column).Name);
        // Counts within the constraint from 1, not within the table.
        SetFieldValue(6, static_cast<int>(i) + 1);
        AppendRecord();
      }
    }
  }
  return TakeData();
}

}  // namespace xb
