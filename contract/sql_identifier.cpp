/*
 * Decides whether a SQL name can be written bare, and adds or strips the quotes around it.
 * QuoteNameIfNeeded asks NameNeedsQuotes, which tests the characters first and the keyword list
 * last, and sends only names that cannot stay bare to QuoteName. Writing and reading both take the
 * closing quote from ClosingQuoteOf, which is what lets UnquoteName undo what QuoteName wrote. The
 * functions share no mutable state; the keyword list is a sorted constant.
 */
#include "contract/sql_identifier.h"

#include <algorithm>
#include <iterator>

#include "contract/ascii_text.h"

namespace xb {
namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// SQLite's keywords, sorted. A column declared with one of them bare ("ORDER TEXT") makes
// the whole declaration a syntax error. The list is SQLite's own (sqlite3_keyword_name of
// the 3.4x libraries); being fixed, it gives the same spelling whichever library is loaded,
// and a word quoted that some older library would have taken bare costs nothing.
// clang-format off
constexpr std::string_view kSQLiteKeywords[] = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYZE", "AND", "AS", "ASC",
    "ATTACH", "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE", "CAST",
    "CHECK", "COLLATE", "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "DATABASE", "DEFAULT", "DEFERRABLE",
    "DEFERRED", "DELETE", "DESC", "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE", "END",
    "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE", "EXISTS", "EXPLAIN", "FAIL", "FILTER", "FIRST",
    "FOLLOWING", "FOR", "FOREIGN", "FROM", "FULL", "GENERATED", "GLOB", "GROUP", "GROUPS",
    "HAVING", "IF", "IGNORE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER",
    "INSERT", "INSTEAD", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "KEY", "LAST", "LEFT",
    "LIKE", "LIMIT", "MATCH", "MATERIALIZED", "NATURAL", "NO", "NOT", "NOTHING", "NOTNULL", "NULL",
    "NULLS", "OF", "OFFSET", "ON", "OR", "ORDER", "OTHERS", "OUTER", "OVER", "PARTITION", "PLAN",
    "PRAGMA", "PRECEDING", "PRIMARY", "QUERY", "RAISE", "RANGE", "RECURSIVE", "REFERENCES",
    "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT", "RETURNING", "RIGHT",
    "ROLLBACK", "ROW", "ROWS", "SAVEPOINT", "SELECT", "SET", "TABLE", "TEMP", "TEMPORARY", "THEN",
    "TIES", "TO", "TRANSACTION", "TRIGGER", "UNBOUNDED", "UNION", "UNIQUE", "UPDATE", "USING",
    "VACUUM", "VALUES", "VIEW", "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT",
};
// clang-format on
static_assert(std::is_sorted(std::begin(kSQLiteKeywords), std::end(kSQLiteKeywords)),
              "the keyword search needs the list in byte order");

}  // namespace

char ClosingQuoteOf(char open) {
  switch (open) {
    case '[':
      return ']';
    case '\'':
    case '"':
    case '`':
      return open;
    default:
      return 0;
  }
}

bool IsQuotedName(std::string_view text) {
  // A lone quote character would otherwise match itself as both opening and closing quote, and on
  // empty text front() would be undefined.
  if (text.size() < 2)
    return false;
  const char close = ClosingQuoteOf(text.front());
  return close != 0 && text.back() == close;
}

std::string UnquoteName(std::string_view text) {
  if (!IsQuotedName(text))
    return std::string(text);
  const char close = text.back();
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // The first closing quote of a pair has just been copied and the second is stepped over, so
    // it''s gives it's. A single closing quote inside stays, and ]] stays two characters because
    // brackets have no doubling.
    if (close != ']' && inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close)
      ++i;
  }
  return out;
}

bool IsSQLiteKeyword(std::string_view word) {
  // Longer words cannot match, so they skip the upper-case copy. Adding a longer keyword to the
  // list means raising this bound.
  if (word.size() > 17)  // CURRENT_TIMESTAMP, the longest
    return false;
  // The list is in upper case and the search compares bytes, so "order" is found only once folded
  // to "ORDER".
  const std::string upper = AsciiUpper(word);
  return std::binary_search(std::begin(kSQLiteKeywords), std::end(kSQLiteKeywords),
                            std::string_view(upper));
}

bool FirstCharNeedsQuotes(char c) {
  return !IsAsciiLetter(c);
}

bool NextCharNeedsQuotes(char c) {
  return !(IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$');
}

bool NameNeedsQuotes(std::string_view name) {
  if (name.empty())
    return false;
  // '_' is not a letter, so _x is quoted although a_x is not. The bytes of non-ASCII characters
  // fail the letter test too.
  if (FirstCharNeedsQuotes(name[0]))
    return true;
  if (std::any_of(name.begin() + 1, name.end(), NextCharNeedsQuotes))
    return true;
  return IsSQLiteKeyword(name);
}

std::string QuoteName(std::string_view name, char open) {
  char close = ClosingQuoteOf(open);
  // The switch comes before anything is written, so the loop below doubles '"' instead of ']':
  // a]"b requested with '[' becomes "a]""b".
  if (close == ']' && name.find(']') != std::string_view::npos) {
    open = '"';
    close = '"';
  }
  std::string out(1, open);
  for (const char c : name) {
    out += c;
    if (c == close)
      out += c;
  }
  out += close;
  return out;
}

std::string QuoteNameIfNeeded(std::string_view name, char open) {
  return NameNeedsQuotes(name) ? QuoteName(name, open) : std::string(name);
}

}  // namespace xb
