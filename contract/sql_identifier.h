#pragma once

// Quoting of SQL names (tables, columns, schemas) under one rule set that both SQLite and
// the engine's own grammar read back as the same name: a bare name is an ASCII letter
// followed by letters, digits, '_' or '$' and is no SQLite keyword; anything else goes in
// quotes, with the closing quote doubled inside. Letter case is never changed here.

#include <string>
#include <string_view>

namespace xb {

// The quote that closes `open`: ']' for '[', the character itself for '\'', '"' and '`';
// 0 for any other character.
char ClosingQuoteOf(char open);

// True when `text` is longer than one character, starts with ', ", [ or ` and ends with
// the matching closing quote.
bool IsQuotedName(std::string_view text);

// The text between the quotes of a quoted name or string ('it''s' -> it's, "a""b" -> a"b,
// [x] -> x; a ']' is never doubled inside brackets). Text that is not quoted comes back as
// it is.
std::string UnquoteName(std::string_view text);

// True when `word` is one of SQLite's keywords, in any letter case.
bool IsSQLiteKeyword(std::string_view word);

// True for a character that cannot start a bare name / cannot follow its first character.
bool FirstCharNeedsQuotes(char c);
bool NextCharNeedsQuotes(char c);

// Whether `name` must be quoted to be read back as itself; an empty name never is.
bool NameNeedsQuotes(std::string_view name);

// `name` between `open` and its closing quote (ClosingQuoteOf), the closing quote doubled
// inside. A ']' cannot be escaped inside brackets, so a name holding one is put in double
// quotes instead. REQUIRES: `open` is ", [ or `.
std::string QuoteName(std::string_view name, char open = '"');

// QuoteName(name, open) when NameNeedsQuotes(name), else the name as it is.
std::string QuoteNameIfNeeded(std::string_view name, char open = '"');

}  // namespace xb
