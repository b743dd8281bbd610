/*
 * Rewrites the brace escapes in a statement into DBF SQL. Format copies plain and quoted text
 * through and resolves each {fn name(arguments)} with a pattern of the function map and each
 * {name} with the macro map. It calls itself on the text of a function escape, so inner escapes
 * are replaced before the outer arguments are split. The maps are built once, at first use, and
 * shared by all formatters.
 */
#include "provider/dbf_formatter.h"

#include <cctype>

#include "contract/ascii_text.h"
#include "contract/errors.h"

namespace xb {

const TDBFFunctionMap& DBFFunctionMap() {
  // %s takes the next argument in turn, and %N:s takes argument N counted from zero. LOCATE uses
  // this to swap its two: LOCATE('a', NAME) becomes POSSTR(NAME, 'a').
  static const TDBFFunctionMap map = {
      {"USER", "USER"},
      {"CHAR_LENGTH", "LEN(%s)"},
      {"LOCATE", "POSSTR(%1:s, %0:s)"},
      {"SUBSTRING", "SUBSTR(%s, %s, %s)"},
      {"CONCAT", "%s + %s"},
      {"CHAR", "CHAR(%s)"},
      {"TRIM", "TRIM(%s)"},
      {"TRUNCATE", "TRUNC(%s, %s)"},
      {"CEILING", "CEILING(%s)"},
      {"CURRENT_DATE", "CURRENT_DATE"},
      {"YEAR", "YEAR(%s)"},
      {"MONTH", "MONTH(%s)"},
      {"DAY", "DAY(%s)"},
      {"__DATE_TIME_LITERAL", "(%s)"},
      {"__DATE_LITERAL", "(%s)"},
      {"__TIME_LITERAL", "(%s)"},
      {"TODATE", "(%s)"},
      {"TONUMBER", "(%s)"},
      {"TOCHAR", "(%s)"},
  };
  return map;
}

const TDBFMacroMap& DBFMacroMap() {
  static const TDBFMacroMap map = {
      {"PROVIDER", "DBF"},  {"DBF", ""},         {"DATETIME", "DATE"},
      {"DOUBLE", "DOUBLE"}, {"VARCHAR", "TEXT"},
  };
  return map;
}

namespace {

// The end of a quoted run starting at `pos` (the quote character), or the text's end.
std::size_t SkipQuoted(const std::string& s, std::size_t pos) {
  const char quote = s[pos];
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == quote) {
      // A doubled quote stands for one quote inside the text, so 'it''s' is a single run.
      if (i + 1 < s.size() && s[i + 1] == quote) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return s.size();
}

// Splits "a, f(b, c), 'x,y'" at its top-level commas, each argument trimmed.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // SkipQuoted returns the position after the quote; the loop's own increment makes up for the
      // 1 taken off.
      i = SkipQuoted(text, i) - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      args.push_back(TrimBlanks(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string last = TrimBlanks(text.substr(start));
  // Blank text gives no arguments at all, but "a," gives two, the second empty.
  if (!last.empty() || !args.empty())
    args.push_back(last);
  return args;
}

}  // namespace

TDBFFormatter::TDBFFormatter() : functions_(&DBFFunctionMap()), macros_(&DBFMacroMap()) {}

bool TDBFFormatter::FormatFunction(const std::string& name, const std::vector<std::string>& args,
                                   std::string& result) const {
  const auto it = functions_->find(AsciiUpper(TrimBlanks(name)));
  if (it == functions_->end())
    return false;
  const std::string& pattern = it->second;
  result.clear();
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      result += pattern[i];
      continue;
    }
    std::size_t index = next;
    std::size_t j = i + 1;
    if (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) != 0) {
      index = 0;
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) != 0)
        index = index * 10 + static_cast<std::size_t>(pattern[j++] - '0');
      ++j;  // ':'
    } else {
      ++next;
    }
    // Only missing arguments raise; surplus ones are ignored.
    if (index >= args.size())
      throw EDatabaseError("Function \"" + it->first + "\" takes more arguments");
    result += args[index];
    i = j;  // the 's'
  }
  return true;
}

std::string TDBFFormatter::Format(const std::string& sql) const {
  std::string out;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = SkipQuoted(sql, i);
      out.append(sql, i, end - i);
      i = end;
      continue;
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    // The matching brace, skipping nested escapes and quoted text.
    std::size_t end = i + 1;
    int depth = 1;
    while (end < sql.size() && depth > 0) {
      if (sql[end] == '\'' || sql[end] == '"') {
        end = SkipQuoted(sql, end);
        continue;
      }
      depth += sql[end] == '{' ? 1 : sql[end] == '}' ? -1 : 0;
      ++end;
    }
    // A brace that is never closed leaves the rest of the statement unchanged.
    if (depth != 0) {
      out.append(sql, i, std::string::npos);
      break;
    }
    // end is one past the closing brace, so the 2 taken off removes both braces.
    const std::string inner = TrimBlanks(sql.substr(i + 1, end - i - 2));
    std::string replaced;
    bool done = false;
    if (inner.size() > 3 && AsciiUpper(inner.substr(0, 3)) == "FN ") {
      // {fn CONCAT({fn TRIM(A)}, B)} is first CONCAT(TRIM(A), B) and then TRIM(A) + B.
      const std::string call = Format(TrimBlanks(inner.substr(3)));
      const std::size_t open = call.find('(');
      const std::string name = call.substr(0, open);
      std::vector<std::string> args;
      if (open != std::string::npos && call.back() == ')')
        args = SplitArguments(call.substr(open + 1, call.size() - open - 2));
      done = FormatFunction(name, args, replaced);
      // A function the map lacks passes through as a plain call, without its braces and the fn.
      if (!done)
        replaced = call;
      done = true;
    } else if (const auto m = macros_->find(AsciiUpper(inner)); m != macros_->end()) {
      replaced = m->second;
      done = true;
    }
    // An escape that is neither a function nor a known macro is copied with its braces.
    out += done ? replaced : sql.substr(i, end - i);
    i = end;
  }
  return out;
}

}  // namespace xb
