// TSQLiteMetaData::ParseTableSQL: the CREATE TABLE parser, shared by the SQLite metadata and
// the direct engine's own CREATE TABLE.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "contract/ascii_text.h"
#include "contract/sql_parser.h"
#include "sqlite/sqlite_info.h"
#include "sqlite/sqlite_meta_data.h"
#include "sqlite/sqlite_record_set.h"

namespace xb {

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
        if (SameTextAscii(type, "integer"))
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
            if (!SameTextAscii(members.Columns[i].Name, name))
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

  const std::string table = AsciiLower(table_name);
  for (TConstraintInfo& constraint : members.Constraints) {
    if (constraint.Kind == kConstraintPrimaryKey) {
      constraint.Name = "pk_" + table;
      if (constraint.Columns.size() == 1) {
        TColumnInfo& key =
            members.Columns.at(static_cast<std::size_t>(constraint.Columns[0].ColumnIndex));
        if (SameTextAscii(key.TypeName, "integer"))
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
          "_" + AsciiLower(members.Columns.at(static_cast<std::size_t>(entry.ColumnIndex)).Name);
    }
  }
}

}  // namespace xb
