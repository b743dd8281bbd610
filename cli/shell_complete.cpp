// Tab completion at the prompt: dot commands, SQL keywords, and the folder's table and
// column names.

#include <algorithm>
#include <cctype>
#include <set>

#include "cli/shell.h"
#include "cli/value_text.h"
#include "contract/ascii_text.h"
#include "contract/data_types.h"
#include "contract/zenta.h"

namespace xb::cli {
namespace {

// Collects the candidates for the word being typed at the prompt. A prefix that opens a line with
// a dot is matched against the fixed command list alone and returns before a query is made. Other
// prefixes are matched against the keywords and then against the names read through the shell's
// own connection. Both paths gather into a set, so the answer is sorted and holds no exact
// duplicates.
constexpr const char* kDotCommands[] = {
    ".bail",   ".dump",    ".echo",   ".exit",      ".headers", ".help",
    ".import", ".indexes", ".mode",   ".nullvalue", ".once",    ".output",
    ".quit",   ".read",    ".schema", ".tables",    ".timer",
};

// The words statements of this engine are made of (its DDL and SQLite's queries).
constexpr const char* kKeywords[] = {
    "ADD",     "ALL",     "ALTER",     "AND",       "AS",     "ASC",       "AUTOINC",  "BEGIN",
    "BETWEEN", "BINARY",  "BLOB",      "BY",        "CASE",   "CAST",      "CHAR",     "COLLATE",
    "COLUMN",  "COMMIT",  "COUNT",     "CREATE",    "CROSS",  "CURRENCY",  "DATE",     "DATETIME",
    "DEFAULT", "DELETE",  "DESC",      "DISTINCT",  "DOUBLE", "DROP",      "ELSE",     "END",
    "ESCAPE",  "EXCEPT",  "EXISTS",    "EXPLAIN",   "FLOAT",  "FROM",      "GENERAL",  "GLOB",
    "GROUP",   "HAVING",  "IN",        "INDEX",     "INNER",  "INSERT",    "INTEGER",  "INTERSECT",
    "INTO",    "IS",      "JOIN",      "LEFT",      "LIKE",   "LIMIT",     "LOGICAL",  "MEMO",
    "NOT",     "NULL",    "NUMERIC",   "OFFSET",    "ON",     "OR",        "ORDER",    "OUTER",
    "PACK",    "PICTURE", "PRAGMA",    "REINDEX",   "RENAME", "RETURNING", "ROLLBACK", "SELECT",
    "SET",     "TABLE",   "THEN",      "TIMESTAMP", "TO",     "UNION",     "UNIQUE",   "UPDATE",
    "USING",   "VALUES",  "VARBINARY", "VARCHAR",   "VIEW",   "WHEN",      "WHERE",    "WITH",
};

// The size test comes first, so a word shorter than the prefix is refused at once. An empty prefix
// matches every word, which callers must allow for.
bool StartsWith(const std::string& word, const std::string& prefix) {
  return word.size() >= prefix.size() &&
         SameTextAscii(std::string_view(word).substr(0, prefix.size()), prefix);
}

}  // namespace

std::vector<std::string> TShell::Completions(const std::string& prefix, bool line_start) {
  std::set<std::string> found;
  if (line_start && !prefix.empty() && prefix[0] == '.') {
    for (const char* command : kDotCommands)
      if (StartsWith(command, prefix))
        found.insert(command);
    return {found.begin(), found.end()};
  }
  // Keywords follow the letter case being typed: lower case unless the prefix is upper.
  const bool upper =
      !prefix.empty() && AsciiUpper(prefix) == prefix && AsciiLower(prefix) != prefix;
  // "SEL" offers SELECT, while "sel" and "Sel" offer select. An empty prefix offers no keywords,
  // only the names below.
  for (const char* keyword : kKeywords)
    if (!prefix.empty() && StartsWith(keyword, prefix))
      found.insert(upper ? keyword : AsciiLower(keyword));
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL(
      "select name from dbf_tables where name is not null union select name from dbf_fields");
  query.Open();
  for (; !query.Eof(); query.Next()) {
    const std::string name = RenderValue(ftString, query.Fields(0).Value()).text;
    // Names keep the spelling of the folder whatever case was typed, so a column DATE can stand
    // beside the keyword date.
    if (StartsWith(name, prefix))
      found.insert(name);
  }
  query.Close();
  return {found.begin(), found.end()};
}

}  // namespace xb::cli
