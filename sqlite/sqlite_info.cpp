/*
 * Adapts the framework's SQL text analysis to SQLite. The base info gets a factory for the SQLite
 * lexer dialect, and the table listing reuses the split rule that treats a prefix as a catalog.
 */
#include "sqlite/sqlite_info.h"

namespace xb {

TSQLiteParser::TSQLiteParser(std::string_view text) : TSQLParser(text, Keywords()) {
  SetIdentQuotes("\"[`");
  AddSymbolChars("~");
}

const TSQLKeywords& TSQLiteParser::Keywords() {
  // Built on the first call and then shared by each parser, whose constructor passes it to the
  // base.
  static const TSQLKeywords keywords = [] {
    TSQLKeywords k;
    k.Add(TSQLKeywords::General());
    k.Add("ALTER", lxALTER);
    k.Add("CREATE", lxCREATE);
    k.Add("PRAGMA", lxPRAGMA);
    k.Add("TRIGGER", lxTRIGGER);
    k.Add("DROP", lxDROP);
    return k;
  }();
  return keywords;
}

TSQLiteInfo::TSQLiteInfo()
    : TSQLInfo([](std::string_view text) -> std::unique_ptr<TSQLParser> {
        return std::make_unique<TSQLiteParser>(text);
      }) {}

bool TSQLiteInfo::IsQuoted(std::string_view name) const {
  // A lone quote character must not count as both ends.
  if (name.size() <= 1)
    return false;
  const char first = name.front();
  const char last = name.back();
  return (first == '"' || first == '[' || first == '`') &&
         (last == '"' || last == ']' || last == '`');
}

TSQLObjectName TSQLiteInfo::SplitObjectName(std::string_view name) const {
  TSQLObjectName parts = TSQLInfo::SplitObjectName(name);
  // With both parts present nothing moves, so a real catalog is not overwritten.
  if (parts.Catalog.empty() && !parts.Schema.empty()) {
    parts.Catalog = parts.Schema;
    parts.Schema.clear();
  }
  return parts;
}

void TSQLiteInfo::ParseTablesInfo(std::string_view sql, TQlTablesInfo& tables) const {
  TSQLInfo::ParseTablesInfo(sql, tables);
  for (int i = 0; i < tables.Count(); ++i) {
    tables[i].TableName = SplitObjectName(tables[i].TableNameFull).Name;
  }
}

}  // namespace xb
