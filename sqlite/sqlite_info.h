#pragma once

// SQLite's identifier rules for the framework: the lexer dialect (identifiers quoted with
// "x", [x] or `x`; the words ALTER, CREATE, PRAGMA, TRIGGER and DROP are keywords), the SQL
// info (quotes with [ ], a prefix before '.' is a database name) and the table info that
// remembers the database-qualified name.

#include <string>
#include <string_view>

#include "contract/sql_info.h"
#include "contract/sql_parser.h"

namespace xb {

// Keyword codes the SQLite dialect adds to the general table.
inline constexpr int lxALTER = 1000;
inline constexpr int lxCREATE = 1001;
inline constexpr int lxPRAGMA = 1002;
inline constexpr int lxTRIGGER = 1003;
inline constexpr int lxDROP = 1004;

class TSQLiteParser : public TSQLParser {
 public:
  explicit TSQLiteParser(std::string_view text);
  // General keywords plus the five above.
  static const TSQLKeywords& Keywords();
};

class TSQLiteTableInfo : public TQlTableInfo {
 public:
  const std::string& GetTableNameFull() const { return TableNameFull; }
  void SetTableNameFull(const std::string& value) { TableNameFull = value; }
};

class TSQLiteInfo : public TSQLInfo {
 public:
  TSQLiteInfo();

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  TIdentCase IdentCase() const override { return icMixed; }
  bool ParamQuoteAllowed() const override { return false; }
  // Longer than one character, opened by '"', '[' or '`' and closed by '"', ']' or '`'.
  bool IsQuoted(std::string_view name) const override;
  // The base split with the schema part moved into the catalog part: SQLite's prefix
  // before '.' names an attached database.
  TSQLObjectName SplitObjectName(std::string_view name) const override;
  // The base listing; each table's name becomes the name part of its full name.
  void ParseTablesInfo(std::string_view sql, TQlTablesInfo& tables) const override;
};

}  // namespace xb
