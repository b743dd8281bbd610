#include "sqlite/sqlite_meta_data.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "contract/errors.h"
#include "contract/ql_command.h"
#include "contract/ql_record_set.h"
#include "sqlite/sqlite_info.h"
#include "sqlite/sqlite_record_set.h"

namespace xb {

namespace {

// SQLite folds the letter case of names in ASCII only; so do the filters here.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool SameAscii(const std::string& a, const std::string& b) {
  return LowerAscii(a) == LowerAscii(b);
}

std::string Trim(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= ' ')
    --end;
  return s.substr(begin, end - begin);
}

// Values of the listing statements: expressions without a declared type arrive as memos,
// texts or integers depending on the first row, so every read goes through text.
std::string Text(const Variant& v) {
  return v.IsEmptyOrNull() ? std::string() : v.AsAnsiString();
}

int Int(const Variant& v) {
  return v.IsEmptyOrNull() ? 0 : Variant(Text(v)).AsInteger();
}

const TSQLiteInfo& SQLiteInfo() {
  static const TSQLiteInfo info;
  return info;
}

using Params = std::initializer_list<std::pair<const char*, std::string>>;

// Opens `sql` on `rs` with the named parameters bound to text values.
void OpenWith(TQlRecordSet& rs, const std::string& sql, Params params) {
  rs.Close();
  rs.SetSQL(sql);
  for (const auto& [name, value] : params) {
    TParamDesc* param = rs.GetCommand().Params().FindParam(name);
    if (param == nullptr)
      throw EAssertionFailed(std::string("metadata statement lacks parameter ") + name);
    param->SetDataType(ftString);
    param->SetValue(Variant(value));
  }
  rs.Open();
}

const Variant& Field(TQlRecordSet& rs, const char* name) {
  const int index = rs.FindField(name);
  if (index < 0)
    throw EAssertionFailed(std::string("metadata statement lacks column ") + name);
  return rs.GetFieldValue(index);
}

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
  const std::string name = LowerAscii(Trim(kind));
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
  while (start <= object_types.size()) {
    std::size_t comma = object_types.find(',', start);
    if (comma == std::string::npos)
      comma = object_types.size();
    const std::string item = LowerAscii(Trim(object_types.substr(start, comma - start)));
    if (!item.empty())
      wanted.push_back(item);
    start = comma + 1;
  }
  std::string result;
  for (const std::string& type : allowed_types) {
    if (!wanted.empty() &&
        std::find(wanted.begin(), wanted.end(), LowerAscii(type)) == wanted.end())
      continue;
    if (!result.empty())
      result += ", ";
    result += '\'';
    for (char c : type) {
      result += c;
      if (c == '\'')
        result += '\'';
    }
    result += '\'';
  }
  return result.empty() ? "''" : result;
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetTables(const TStrings& restrictions) {
  const std::string table_name = RestrictionValue(restrictions, "TABLE_NAME");
  const std::string types =
      GetTypesForSQL(LowerAscii(RestrictionValue(restrictions, "TABLE_TYPE")), {"table", "view"});
  CreateTablesFields();
  TQlRecordSet& rs = RecordSet();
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
  const std::string column_name = LowerAscii(RestrictionValue(restrictions, "COLUMN_NAME"));
  CreateColumnsFields();
  TQlRecordSet& rs = RecordSet();
  OpenWith(rs,
           "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(:name)"
           " ORDER BY cid",
           {{"name", SQLiteInfo().Unquote(table_name)}});
  for (; !rs.Eof(); rs.Next()) {
    const std::string name = Text(Field(rs, "name"));
    if (!column_name.empty() && LowerAscii(name) != column_name)
      continue;
    std::string type_name;
    int length = -1;
    int scale = -1;
    GetSQLTypeMeasures(Text(Field(rs, "type")), type_name, length, scale);
    InitRecord();
    SetFieldValue(3, table_name);
    SetFieldValue(4, name);
    SetFieldValue(5, Int(Field(rs, "cid")) + 1);
    SetFieldValue(6, type_name);
    if (scale != -1) {
      SetFieldValue(8, length);
      SetFieldValue(9, scale);
    } else if (length != -1) {
      SetFieldValue(7, length);
    }
    SetFieldValue(10, 1 - Int(Field(rs, "notnull")));
    const Variant& default_value = Field(rs, "dflt_value");
    if (!default_value.IsEmptyOrNull())
      SetFieldValue(11, Text(default_value));
    SetFieldValue(12, Int(Field(rs, "pk")));
    AppendRecord();
  }
  rs.Close();
  return TakeData();
}

std::unique_ptr<MemTable> TSQLiteMetaData::GetIndexes(const TStrings& restrictions) {
  const std::string table_name = RequiredRestriction(restrictions, "TABLE_NAME");
  const std::string index_name = LowerAscii(RestrictionValue(restrictions, "INDEX_NAME"));
  CreateIndexesFields();
  TQlRecordSet& rs = RecordSet();
  OpenWith(rs, "SELECT seq, name, \"unique\" FROM pragma_index_list(:name) ORDER BY seq",
           {{"name", SQLiteInfo().Unquote(table_name)}});
  for (; !rs.Eof(); rs.Next()) {
    const std::string name = Text(Field(rs, "name"));
    if (!index_name.empty() && LowerAscii(name) != index_name)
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
  const std::string index_name = LowerAscii(RestrictionValue(restrictions, "INDEX_NAME"));
  const std::string unique = RestrictionValue(restrictions, "UNIQUE");
  CreateIndexColumnsFields();
  TQlRecordSet& rs = RecordSet();
  OpenWith(rs, "SELECT seq, name, \"unique\" FROM pragma_index_list(:name) ORDER BY seq",
           {{"name", SQLiteInfo().Unquote(table_name)}});
  std::vector<std::string> indexes;
  for (; !rs.Eof(); rs.Next()) {
    const std::string name = Text(Field(rs, "name"));
    if (!index_name.empty() && LowerAscii(name) != index_name)
      continue;
    const bool is_unique = Int(Field(rs, "unique")) != 0;
    if (!unique.empty() && unique != (is_unique ? "1" : "0"))
      continue;
    indexes.push_back(name);
  }
  rs.Close();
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
      if (!constraint_name.empty() && !SameAscii(constraint.Name, constraint_name))
        continue;
      for (std::size_t i = 0; i < constraint.Columns.size(); ++i) {
        InitRecord();
        SetFieldValue(3, table_name);
        SetFieldValue(4, constraint.Name);
        const auto column = static_cast<std::size_t>(constraint.Columns[i].ColumnIndex);
        SetFieldValue(5, members.Columns.at(column).Name);
        SetFieldValue(6, static_cast<int>(i) + 1);
        AppendRecord();
      }
    }
  }
  return TakeData();
}

// ---------------------------------------------------------------------------------------
// CREATE TABLE parser

namespace {

bool IsConstraintKindWord(const TSQLParser& p) {
  return p.IsWord("primary") || p.IsWord("foreign") || p.IsWord("check") || p.IsWord("unique");
}

bool IsTableConstraintWord(const TSQLParser& p) {
  return p.IsWord("constraint") || IsConstraintKindWord(p);
}

// A word as written without quotes: only those can be keywords of the column syntax.
bool IsPlainWord(const TSQLParser& p) {
  const std::string& text = p.TokenText();
  return p.IsWordToken() && !text.empty() && text[0] != '"' && text[0] != '[' && text[0] != '`';
}

// Reads the value after DEFAULT: a literal or word, a signed number, or a whole parenthesised
// expression as written. Leaves the parser on the value's last token; false (nothing read)
// when the column or the text ends instead.
bool ReadDefaultValue(TSQLParser& p, std::string& value) {
  if (p.GetNext() == tkEnd || p.IsSymbol(",") || p.IsSymbol(")")) {
    p.Back();
    return false;
  }
  if (p.IsSymbol("(")) {
    const std::size_t start = p.Token().pos;
    int depth = 1;
    while (depth > 0 && p.GetNext() != tkEnd) {
      if (p.IsSymbol("("))
        ++depth;
      else if (p.IsSymbol(")"))
        --depth;
    }
    const std::size_t end = p.Kind() == tkEnd ? p.Text().size() : p.CurrPos();
    value = p.Text().substr(start, end - start);
    return true;
  }
  value = p.TokenText();
  if (p.IsSymbol("-") || p.IsSymbol("+")) {
    if (p.GetNext() == tkNumber)
      value += p.TokenText();
    else
      p.Back();
  }
  return true;
}

// Parses one column definition after its name; the parser stands on the name. Returns false
// when the column list ended (")" at depth 0 or the end of the text), true after a ",".
bool ParseColumn(TSQLParser& p, TTableMembers& members) {
  const auto column_index = static_cast<std::int32_t>(members.Columns.size() - 1);
  std::string type;
  bool collecting = true;
  bool after_not = false;
  int depth = 0;
  auto column = [&]() -> TColumnInfo& { return members.Columns.back(); };
  auto append = [&](bool word) {
    if (word && !type.empty())
      type += ' ';
    type += p.TokenText();
  };
  bool more = false;
  for (;;) {
    if (p.GetNext() == tkEnd)
      break;
    const bool was_not = after_not;
    after_not = false;
    if (p.IsSymbol("(")) {
      if (collecting)
        append(false);
      ++depth;
      continue;
    }
    if (p.IsSymbol(")")) {
      if (depth == 0)
        break;
      --depth;
      if (collecting)
        append(false);
      continue;
    }
    if (depth == 0 && p.IsSymbol(",")) {
      more = true;
      break;
    }
    // Inside parentheses (type measures, CHECK and DEFAULT expressions, foreign-key column
    // lists) nothing is an option of the column.
    if (depth > 0 || !IsPlainWord(p)) {
      if (collecting)
        append(p.IsWordToken());
      continue;
    }
    if (p.IsWord("primary") || p.IsWord("unique")) {
      const bool primary = p.IsWord("primary");
      TConstraintInfo constraint;
      constraint.Kind = primary ? kConstraintPrimaryKey : kConstraintUnique;
      constraint.Columns.push_back({column_index, false});
      collecting = false;
      if (primary) {
        if (SameAscii(type, "integer"))
          column().AutoIncrement = true;
        if (p.GetNext() != tkEnd && !p.IsWord("key"))
          p.Back();
        if (p.GetNext() != tkEnd && p.IsWord("desc"))
          constraint.Columns[0].Descending = true;
        else if (!p.IsWord("asc"))
          p.Back();
      }
      members.Constraints.push_back(std::move(constraint));
    } else if (p.IsWord("not")) {
      after_not = true;
      collecting = false;
    } else if (p.IsWord("null")) {
      column().NotNull = was_not;
      collecting = false;
    } else if (p.IsWord("default")) {
      collecting = false;
      std::string value;
      if (ReadDefaultValue(p, value))
        column().DefaultValue = value;
    } else if (p.IsWord("constraint") || p.IsWord("collate")) {
      // Followed by a name that is neither type nor option.
      collecting = false;
      if (p.GetNext() != tkEnd && !p.IsWordToken())
        p.Back();
    } else if (p.IsWord("set") && !collecting) {
      // A foreign-key action (ON DELETE SET NULL / SET DEFAULT) says nothing of the column.
      if (p.GetNext() != tkEnd && !p.IsWordToken())
        p.Back();
    } else if (p.IsWord("foreign") || p.IsWord("check") || p.IsWord("autoincrement") ||
               p.IsWord("references") || p.IsWord("generated") || p.IsWord("as")) {
      collecting = false;
    } else if (collecting) {
      append(true);
    }
  }
  std::string type_name;
  GetSQLTypeMeasures(type, type_name, column().Length, column().Scale);
  column().TypeName = type_name;
  return more;
}

// Skips the rest of a table constraint (REFERENCES ..., ON CONFLICT ...): true on the ","
// before the next one, false at the end of the table or of the text.
bool SkipToNextItem(TSQLParser& p) {
  int depth = 0;
  while (p.GetNext() != tkEnd) {
    if (p.IsSymbol("(")) {
      ++depth;
    } else if (p.IsSymbol(")")) {
      if (depth == 0)
        return false;
      --depth;
    } else if (p.IsSymbol(",") && depth == 0) {
      return true;
    }
  }
  return false;
}

// Parses the table constraints; the parser stands on the first one's first word.
void ParseTableConstraints(TSQLParser& p, TTableMembers& members) {
  while (p.IsWordToken()) {
    if (p.IsWord("constraint")) {
      // The constraint's own name is not kept: constraints are named after their columns.
      p.GetNext();
      while (p.GetNext() != tkEnd && !IsConstraintKindWord(p)) {
      }
      if (p.Kind() == tkEnd)
        return;
    }
    bool known = true;
    TConstraintInfo constraint;
    if (p.IsWord("primary"))
      constraint.Kind = kConstraintPrimaryKey;
    else if (p.IsWord("unique"))
      constraint.Kind = kConstraintUnique;
    else if (p.IsWord("foreign"))
      constraint.Kind = kConstraintForeignKey;
    else if (p.IsWord("check"))
      constraint.Kind = kConstraintCheck;
    else
      known = false;
    // Up to the constraint's "(": none before the next constraint or the end: nothing to add.
    bool open = false;
    while (known && p.GetNext() != tkEnd) {
      if (p.IsSymbol("(")) {
        open = true;
        break;
      }
      if (p.IsSymbol(",") || p.IsSymbol(")"))
        break;
    }
    if (open) {
      int depth = 1;
      int last = -1;  // entry the next DESC applies to
      while (depth > 0 && p.GetNext() != tkEnd) {
        if (p.IsSymbol("(")) {
          ++depth;
        } else if (p.IsSymbol(")")) {
          --depth;
        } else if (p.IsSymbol(",")) {
          last = -1;
        } else if (p.IsWord("desc")) {
          if (last >= 0)
            constraint.Columns[static_cast<std::size_t>(last)].Descending = true;
        } else if (p.IsWordToken()) {
          const std::string name = TSQLParser::Dequote(p.TokenText());
          for (std::size_t i = 0; i < members.Columns.size(); ++i) {
            if (!SameAscii(members.Columns[i].Name, name))
              continue;
            const auto index = static_cast<std::int32_t>(i);
            auto it =
                std::find_if(constraint.Columns.begin(), constraint.Columns.end(),
                             [&](const TIndexColumnInfo& c) { return c.ColumnIndex == index; });
            if (it == constraint.Columns.end())
              it = constraint.Columns.insert(constraint.Columns.end(), {index, false});
            last = static_cast<int>(it - constraint.Columns.begin());
            break;
          }
        }
      }
      members.Constraints.push_back(std::move(constraint));
    }
    if (p.Kind() == tkEnd)
      return;
    if (known && !open) {
      // Stopped on "," (the next constraint) or ")" (the end of the table) before any "(".
      if (p.IsSymbol(")"))
        return;
    } else if (!SkipToNextItem(p)) {
      return;
    }
    p.GetNext();
  }
}

}  // namespace

void TSQLiteMetaData::ParseTableSQL(const std::string& sql, std::string& table_name,
                                    TTableMembers& members) {
  members.Columns.clear();
  members.Constraints.clear();
  TSQLiteParser p(sql);
  if (table_name.empty()) {
    while (p.GetNext() != tkEnd && !p.IsWord("table")) {
    }
    if (p.Kind() == tkEnd || p.GetNext() == tkEnd)
      return;
    if (p.IsWord("if")) {
      // IF NOT EXISTS; a table that is itself named "if" is followed by "(" instead.
      if (p.GetNext() == tkEnd)
        return;
      if (p.IsWord("not")) {
        if (p.GetNext() != tkEnd && p.IsWord("exists"))
          p.GetNext();
      } else {
        p.Back();
      }
    }
    if (p.Kind() == tkEnd)
      return;
    std::string name = p.TokenText();
    // schema.table: the table is the part after the dot.
    if (p.GetNext() == tkSymbol && p.IsSymbol(".")) {
      if (p.GetNext() == tkEnd)
        return;
      name = p.TokenText();
    } else {
      p.Back();
    }
    table_name = TSQLParser::Dequote(name);
  }
  while (p.GetNext() != tkEnd && !p.IsSymbol("(")) {
  }
  if (p.Kind() == tkEnd)
    return;

  bool constraints_follow = false;
  for (;;) {
    p.GetNext();
    if (!p.IsWordToken())
      break;
    if (IsTableConstraintWord(p)) {
      constraints_follow = true;
      break;
    }
    TColumnInfo column;
    column.Name = TSQLParser::Dequote(p.TokenText());
    members.Columns.push_back(std::move(column));
    if (!ParseColumn(p, members))
      break;
  }
  if (constraints_follow)
    ParseTableConstraints(p, members);

  const std::string table = LowerAscii(table_name);
  for (TConstraintInfo& constraint : members.Constraints) {
    if (constraint.Kind == kConstraintPrimaryKey) {
      constraint.Name = "pk_" + table;
      if (constraint.Columns.size() == 1) {
        TColumnInfo& key =
            members.Columns.at(static_cast<std::size_t>(constraint.Columns[0].ColumnIndex));
        if (SameAscii(key.TypeName, "integer"))
          key.AutoIncrement = true;
      }
      continue;
    }
    constraint.Name = constraint.Kind == kConstraintUnique  ? "u_"
                      : constraint.Kind == kConstraintCheck ? "c_"
                                                            : "fk_";
    constraint.Name += table;
    for (const TIndexColumnInfo& entry : constraint.Columns) {
      constraint.Name +=
          "_" + LowerAscii(members.Columns.at(static_cast<std::size_t>(entry.ColumnIndex)).Name);
    }
  }
}

}  // namespace xb
