#include "engine/ddl_statement.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "contract/ascii_text.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "contract/sql_parser.h"
#include "engine/messages.h"
#include "sqlite/sqlite_meta_data.h"

namespace xb {

namespace {

// The words of the grammar, added to the general SQL table (so NOT and ON answer with
// these codes).
constexpr int kwCREATE = 1000;
constexpr int kwDROP = 1001;
constexpr int kwTABLE = 1002;
constexpr int kwPACK = 1003;
constexpr int kwMEMO = 1004;
constexpr int kwDBF = 1005;
constexpr int kwZAP = 1006;
constexpr int kwREINDEX = 1007;
constexpr int kwALTER = 1008;
constexpr int kwADD = 1009;
constexpr int kwCOLUMN = 1010;
constexpr int kwNOT = 1011;
constexpr int kwNULL = 1012;
constexpr int kwPRIMARY = 1013;
constexpr int kwUNIQUE = 1014;
constexpr int kwDEFAULT = 1016;
constexpr int kwNEXTVALUE = 1018;
constexpr int kwSTEP = 1019;
constexpr int kwINDEX = 1020;

const TSQLKeywords& DDLKeywords() {
  static const TSQLKeywords table = [] {
    TSQLKeywords t;
    t.Add(TSQLKeywords::General());
    t.Add(TSQLKeywords{{"CREATE", kwCREATE},
                       {"DROP", kwDROP},
                       {"TABLE", kwTABLE},
                       {"PACK", kwPACK},
                       {"MEMO", kwMEMO},
                       {"DBF", kwDBF},
                       {"ZAP", kwZAP},
                       {"REINDEX", kwREINDEX},
                       {"ALTER", kwALTER},
                       {"ADD", kwADD},
                       {"COLUMN", kwCOLUMN},
                       {"NOT", kwNOT},
                       {"NULL", kwNULL},
                       {"PRIMARY", kwPRIMARY},
                       {"UNIQUE", kwUNIQUE},
                       {"DEFAULT", kwDEFAULT},
                       {"NEXTVALUE", kwNEXTVALUE},
                       {"STEP", kwSTEP},
                       {"INDEX", kwINDEX},
                       {"ON", 1021}});
    return t;
  }();
  return table;
}

// The statement as a token list ending in one tkEnd token, so that the grammar can look
// ahead (IF NOT EXISTS) and never runs past the end.
class Tokens {
 public:
  explicit Tokens(const std::string& sql) {
    TSQLParser parser(sql, DDLKeywords());
    while (parser.GetNext() != tkEnd) {
      tokens_.push_back(parser.Token());
      // Keywords read as their table spells them, whatever the statement wrote.
      if (parser.Kind() == tkKeyword)
        tokens_.back().text = AsciiUpper(tokens_.back().text);
    }
    tokens_.emplace_back();
  }
  // The token `ahead` places after the current one (the end token past the end).
  const TSQLToken& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  // The current token; the next one becomes current.
  const TSQLToken& Take() {
    const TSQLToken& t = Peek();
    if (pos_ + 1 < tokens_.size())
      ++pos_;
    return t;
  }
  bool AtEnd() const { return Peek().kind == tkEnd; }
  bool IsKeyword(int code, std::size_t ahead = 0) const {
    return Peek(ahead).kind == tkKeyword && Peek(ahead).code == code;
  }
  bool IsIdent(std::size_t ahead = 0) const { return Peek(ahead).kind == tkIdent; }
  // An unquoted identifier spelled `word` in any letter case.
  bool IsPlainWord(std::string_view word, std::size_t ahead = 0) const {
    return IsIdent(ahead) && SameTextAscii(Peek(ahead).text, word);
  }
  bool IsSymbol(std::string_view symbol, std::size_t ahead = 0) const {
    return Peek(ahead).kind == tkSymbol && Peek(ahead).text == symbol;
  }

 private:
  std::vector<TSQLToken> tokens_;
  std::size_t pos_ = 0;
};

std::string Name(const TSQLToken& token) {
  return TSQLParser::Dequote(token.text);
}

std::int32_t IntegerOf(const TSQLToken& token) {
  return static_cast<std::int32_t>(std::strtol(token.text.c_str(), nullptr, 10));
}

void ParseCreateOrDrop(Tokens& t, bool create, const std::string& sql, TDDLTableInfo& tables,
                       TDDLStatement& out) {
  if (t.IsKeyword(kwTABLE)) {
    t.Take();
    if (create && t.IsPlainWord("IF") && t.IsKeyword(kwNOT, 1) && t.IsPlainWord("EXISTS", 2)) {
      out.IfExists = true;
      t.Take();
      t.Take();
      t.Take();
    } else if (!create && t.IsPlainWord("IF") && t.IsPlainWord("EXISTS", 1)) {
      out.IfExists = true;
      t.Take();
      t.Take();
    }
    if (t.AtEnd()) {
      // A statement without a table name is SQL's business (and its error).
      out = TDDLStatement();
      return;
    }
    out.TableName = Name(t.Take());
    if (create) {
      out.Kind = skCreateTable;
      // The column parser takes the name as it reads it (without quotes or a database
      // prefix) and names the constraints after it.
      std::string parsed;
      TSQLiteMetaData::ParseTableSQL(sql, parsed, out.Members);
      if (!parsed.empty())
        out.TableName = parsed;
    } else {
      out.Kind = skDropTable;
    }
    return;
  }
  if (!t.IsKeyword(kwINDEX))
    throw EDatabaseError(Format(engine_msg::kUnexpectedToken, t.Peek().text));
  t.Take();
  out.Kind = create ? skCreateIndex : skDropIndex;
  if (!t.IsIdent())
    throw EDatabaseError(engine_msg::kIndexNameExpected);
  TConstraintInfo tag;
  tag.Kind = kConstraintPrimaryKey;
  tag.Name = Name(t.Take());
  t.Take();  // ON
  if (!t.IsIdent())
    throw EDatabaseError(engine_msg::kTableNameExpected);
  out.TableName = Name(t.Take());
  if (!create) {
    out.Members.Constraints.push_back(std::move(tag));
    return;
  }
  // The field follows the table name directly, or in parentheses as SQL writes it.
  const bool parenthesised = t.IsSymbol("(");
  if (parenthesised)
    t.Take();
  if (!t.IsIdent())
    throw EDatabaseError(engine_msg::kFieldNameExpected);
  TColumnInfo column;
  column.Name = Name(t.Take());
  TIndexColumnInfo entry;
  if (parenthesised) {
    if (t.Peek().kind == tkKeyword && t.Peek().code == lxDESC) {
      entry.Descending = true;
      t.Take();
    } else if (t.IsPlainWord("ASC")) {
      t.Take();
    }
    // A tag keys one field: a list would silently index only its first.
    if (t.IsSymbol(","))
      throw EDatabaseError(engine_msg::kIndexOneField);
  }
  entry.ColumnIndex = tables.FieldNo(out.TableName, column.Name);
  if (entry.ColumnIndex < 0)
    throw EDatabaseError(Format(engine_msg::kFieldNotFound, column.Name, out.TableName));
  tag.Columns.push_back(entry);
  out.Members.Columns.push_back(std::move(column));
  out.Members.Constraints.push_back(std::move(tag));
}

// The options after an ALTER TABLE column's type; each ends the parse quietly at a token
// it does not accept.
void ParseColumnOptions(Tokens& t, TDDLTableInfo& tables, TDDLStatement& out) {
  TColumnInfo& column = out.Members.Columns.back();
  auto key_on_new_field = [&](std::uint8_t kind) {
    TConstraintInfo constraint;
    constraint.Kind = kind;
    constraint.Columns.push_back({tables.FieldCount(out.TableName), false});
    out.Members.Constraints.push_back(std::move(constraint));
  };
  for (;;) {
    if (t.IsKeyword(kwNOT)) {
      t.Take();
      if (!t.IsKeyword(kwNULL))
        throw EDatabaseError(Format(engine_msg::kNullExpected, t.Peek().text));
      t.Take();
      column.NotNull = true;
    } else if (t.IsKeyword(kwNULL)) {
      t.Take();
      column.DefaultValue = "NULL";
    } else if (t.IsKeyword(kwPRIMARY)) {
      t.Take();
      t.Take();  // KEY
      if (SameTextAscii(column.TypeName, "INT") || SameTextAscii(column.TypeName, "INTEGER"))
        column.TypeName = "AUTOINC";
      key_on_new_field(kConstraintPrimaryKey);
    } else if (t.IsKeyword(kwUNIQUE)) {
      t.Take();
      key_on_new_field(kConstraintUnique);
    } else if (t.IsKeyword(kwDEFAULT)) {
      t.Take();
      std::string value = t.Take().text;
      // A signed number is one value, as the column parser of CREATE TABLE reads it.
      if ((value == "-" || value == "+") && t.Peek().kind == tkNumber)
        value += t.Take().text;
      column.DefaultValue = value;
    } else if (t.IsKeyword(kwNEXTVALUE) || t.IsKeyword(kwSTEP)) {
      t.Take();
      t.Take();
    } else {
      return;
    }
  }
}

void ParseAlter(Tokens& t, TDDLTableInfo& tables, TDDLStatement& out) {
  out.Kind = skAlterTable;
  while (t.IsKeyword(kwTABLE))
    t.Take();
  if (!t.IsIdent())
    return;
  out.TableName = Name(t.Take());
  if (t.IsKeyword(kwADD))
    out.AlterKind = akAdd;
  else if (t.IsKeyword(kwDROP))
    out.AlterKind = akDrop;
  else if (t.IsKeyword(kwALTER))
    out.AlterKind = akAlter;
  else
    return;
  t.Take();
  while (t.IsKeyword(kwCOLUMN))
    t.Take();
  if (!t.IsIdent())
    return;
  TColumnInfo column;
  column.Name = Name(t.Take());
  column.Length = 0;
  column.Scale = 0;
  out.Members.Columns.push_back(std::move(column));
  if (out.AlterKind == akDrop)
    return;
  // A type name that is a keyword (MEMO) is no identifier: the column keeps no type.
  if (!t.IsIdent())
    return;
  out.Members.Columns.back().TypeName = Name(t.Take());
  if (t.IsSymbol("(")) {
    t.Take();
    if (t.Peek().kind != tkNumber)
      return;
    out.Members.Columns.back().Length = IntegerOf(t.Take());
    for (;;) {
      if (t.AtEnd())
        return;
      if (t.Peek().kind == tkNumber) {
        out.Members.Columns.back().Scale = IntegerOf(t.Take());
        t.Take();  // the closing parenthesis
        break;
      }
      if (t.IsSymbol(")")) {
        t.Take();
        break;
      }
      t.Take();
    }
  }
  ParseColumnOptions(t, tables, out);
}

}  // namespace

void ParseDDL(const std::string& sql, TDDLTableInfo& tables, TDDLStatement& out) {
  out = TDDLStatement();
  Tokens t(sql);
  if (t.Peek().kind != tkKeyword)
    return;
  const int first = t.Take().code;
  switch (first) {
    case kwCREATE:
      ParseCreateOrDrop(t, true, sql, tables, out);
      return;
    case kwDROP:
      ParseCreateOrDrop(t, false, sql, tables, out);
      return;
    case kwPACK:
      if (t.IsKeyword(kwMEMO)) {
        out.PackMemo = true;
        t.Take();
      } else if (t.IsKeyword(kwDBF)) {
        out.PackData = true;
        t.Take();
      }
      if (t.AtEnd()) {
        out = TDDLStatement();
        return;
      }
      out.TableName = Name(t.Take());
      out.Kind = skPack;
      return;
    case kwZAP:
    case kwREINDEX:
      if (t.AtEnd())
        return;
      out.TableName = Name(t.Take());
      out.Kind = first == kwZAP ? skZap : skReindex;
      return;
    case kwALTER:
      ParseAlter(t, tables, out);
      return;
    default:
      return;
  }
}

}  // namespace xb
