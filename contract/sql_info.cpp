#include "contract/sql_info.h"

#include <algorithm>
#include <initializer_list>

#include "contract/ascii_text.h"
#include "contract/sql_identifier.h"

namespace xb {
namespace {

// Words are recognised by their text, not by keyword code, so the scan works with any
// dialect's keyword table.
bool WordIn(const TSQLParser& p, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (p.IsWord(w))
      return true;
  }
  return false;
}

bool IsJoinWord(const TSQLParser& p) {
  return WordIn(p, {"FULL", "INNER", "OUTER", "RIGHT", "JOIN", "LEFT", "CROSS", "NATURAL"});
}

// Words that end a FROM list.
bool IsClauseWord(const TSQLParser& p) {
  return WordIn(p, {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "MINUS", "EXCEPT", "INTERSECT",
                    "LIMIT", "OFFSET", "FETCH", "FOR", "RETURNING", "WINDOW", "SET", "VALUES"});
}

// Words after a table name that are not its alias.
bool IsNotAlias(const TSQLParser& p) {
  return IsJoinWord(p) || IsClauseWord(p) ||
         WordIn(p, {"ON", "USING", "INDEXED", "NOT", "AS", "WITH", "SELECT"});
}

// Peeks at the token after the current '(': whether a query starts there. The parser
// stays on the '('.
bool NextStartsSelect(TSQLParser& p) {
  p.GetNext();
  const bool select = p.IsWord("SELECT") || p.IsWord("WITH");
  p.Back();
  return select;
}

bool IsEndOfList(const TSQLParser& p, bool in_brackets) {
  return p.Kind() == tkEnd || p.IsSymbol(")") || p.IsSymbol(";") ||
         (!in_brackets && IsClauseWord(p));
}

}  // namespace

TQlTablesInfo::TQlTablesInfo(bool case_sensitive, TFactory factory)
    : case_sensitive_(case_sensitive), factory_(std::move(factory)) {}

TQlTableInfo& TQlTablesInfo::operator[](int index) const {
  return *items_.at(static_cast<std::size_t>(index));
}

TQlTableInfo& TQlTablesInfo::Add(const std::string& name, const std::string& alias) {
  std::unique_ptr<TQlTableInfo> item = factory_ ? factory_() : std::make_unique<TQlTableInfo>();
  item->TableName = name;
  item->TableAlias = alias;
  item->TableNameFull = name;
  items_.push_back(std::move(item));
  return *items_.back();
}

bool TQlTablesInfo::Same(const std::string& a, const std::string& b) const {
  return case_sensitive_ ? a == b : SameTextAscii(a, b);
}

int TQlTablesInfo::FindByName(const std::string& name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (Same(items_[i]->TableName, name))
      return static_cast<int>(i);
  }
  return -1;
}

int TQlTablesInfo::FindByNameAndAlias(const std::string& name, const std::string& alias) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (Same(items_[i]->TableName, name) && Same(items_[i]->TableAlias, alias)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TSQLInfo::TSQLInfo(TParserFactory parser_factory) : parser_factory_(std::move(parser_factory)) {}

std::unique_ptr<TSQLParser> TSQLInfo::CreateParser(std::string_view text) const {
  if (parser_factory_)
    return parser_factory_(text);
  return std::make_unique<TSQLParser>(text);
}

bool TSQLInfo::IsQuoted(std::string_view name) const {
  return name.size() > 1 && name.front() == LeftQuote() && name.back() == RightQuote();
}

bool TSQLInfo::QuotesNeeded(std::string_view name) const {
  if (NameNeedsQuotes(name))
    return true;
  if (name.empty())
    return false;
  // A name spelled like a keyword of this dialect's grammar would be read as that keyword
  // (a table file order.dbf), even where SQLite would take it bare.
  std::unique_ptr<TSQLParser> parser = CreateParser(name);
  return parser->GetNext() == tkKeyword;
}

std::string TSQLInfo::Quote(std::string_view name) const {
  return QuoteName(name, LeftQuote());
}

std::string TSQLInfo::QuoteIfNeed(std::string_view name) const {
  return QuotesNeeded(name) ? Quote(name) : std::string(name);
}

std::string TSQLInfo::Unquote(std::string_view name) const {
  return IsQuoted(name) ? UnquoteName(name) : std::string(name);
}

std::string TSQLInfo::NormalizeName(std::string_view name) const {
  return QuoteIfNeed(Unquote(name));
}

TSQLObjectName TSQLInfo::SplitObjectName(std::string_view name) const {
  std::vector<std::string> parts(1);
  char close = 0;  // closing quote of the part being read, 0 outside quotes
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (close != 0) {
      if (c == close) {
        if (close != ']' && i + 1 < name.size() && name[i + 1] == close) {
          parts.back() += c;
          ++i;
        } else {
          close = 0;
        }
      }
      parts.back() += c;
    } else if (c == '.') {
      parts.emplace_back();
    } else {
      if (c == '"' || c == '`' || c == '[')
        close = c == '[' ? ']' : c;
      if (c == LeftQuote() && close == 0)
        close = RightQuote();
      parts.back() += c;
    }
  }
  TSQLObjectName result;
  result.Name = parts.back();
  if (parts.size() >= 2)
    result.Schema = parts[parts.size() - 2];
  if (parts.size() >= 3) {
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
      if (i > 0)
        result.Catalog += '.';
      result.Catalog += parts[i];
    }
  }
  return result;
}

std::string TSQLInfo::NormalizeObjectName(std::string_view name) const {
  const TSQLObjectName split = SplitObjectName(name);
  std::string out;
  for (const std::string* part : {&split.Catalog, &split.Schema}) {
    if (!part->empty())
      out += NormalizeName(*part) + ".";
  }
  return out + NormalizeName(split.Name);
}

void TSQLInfo::ParseTablesInfo(std::string_view sql, TQlTablesInfo& tables) const {
  tables.Clear();
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  bool select_seen = false;
  ScanQuery(*parser, false, tables, select_seen);
}

// Reads a statement (or, when nested, a parenthesised query up to and including its
// closing parenthesis) and parses the list after every FROM that follows a SELECT.
void TSQLInfo::ScanQuery(TSQLParser& p, bool nested, TQlTablesInfo& tables,
                         bool& select_seen) const {
  int depth = 0;
  while (p.GetNext() != tkEnd) {
    if (p.IsSymbol("(")) {
      ++depth;
    } else if (p.IsSymbol(")")) {
      if (depth == 0 && nested)
        return;
      if (depth > 0)
        --depth;
    } else if (p.IsWord("SELECT")) {
      select_seen = true;
    } else if (p.IsWord("FROM") && select_seen) {
      ParseFromList(p, false, tables, select_seen);
    }
  }
}

// Parses table names up to the end of the list, leaving the token that ended it unread.
void TSQLInfo::ParseFromList(TSQLParser& p, bool in_brackets, TQlTablesInfo& tables,
                             bool& select_seen) const {
  for (;;) {
    p.GetNext();
    if (IsEndOfList(p, in_brackets)) {
      p.Back();
      return;
    }
    if (IsJoinWord(p) || p.IsSymbol(","))
      continue;
    if (p.IsSymbol("(")) {
      if (NextStartsSelect(p)) {
        ScanQuery(p, true, tables, select_seen);
      } else {
        ParseFromList(p, true, tables, select_seen);
        p.GetNext();  // its ')', or the end
      }
      SkipToNextTable(p, in_brackets, tables, select_seen);
      continue;
    }
    if (!p.IsWordToken()) {
      SkipToNextTable(p, in_brackets, tables, select_seen);
      continue;
    }
    if (OnlyAllowed() && p.IsWord("ONLY")) {
      p.GetNext();
      if (!p.IsWordToken()) {
        p.Back();
        SkipToNextTable(p, in_brackets, tables, select_seen);
        continue;
      }
    }
    std::string name = p.TokenText();
    for (;;) {
      p.GetNext();
      if (!p.IsSymbol("."))
        break;
      p.GetNext();
      if (!p.IsWordToken())
        break;
      name += "." + p.TokenText();
    }
    if (p.IsSymbol("(")) {
      // A table-valued function, not a table: skip its arguments with the rest.
      p.Back();
      SkipToNextTable(p, in_brackets, tables, select_seen);
      continue;
    }
    std::string alias;
    if (AliasWithAsAllowed() && p.IsWord("AS"))
      p.GetNext();
    if (p.IsWordToken() && !IsNotAlias(p)) {
      alias = NormalizeName(p.TokenText());
    } else {
      p.Back();
    }
    name = NormalizeObjectName(name);
    if (tables.FindByNameAndAlias(name, alias) < 0)
      tables.Add(name, alias);
    SkipToNextTable(p, in_brackets, tables, select_seen);
  }
}

// Skips the rest of one table entry (its ON or USING condition, hints) up to a ',' or a
// join word, which are consumed, or the end of the list, which is left unread.
// Sub-selects met on the way are scanned for their own tables.
void TSQLInfo::SkipToNextTable(TSQLParser& p, bool in_brackets, TQlTablesInfo& tables,
                               bool& select_seen) const {
  int depth = 0;
  for (;;) {
    p.GetNext();
    if (p.Kind() == tkEnd) {
      return;
    } else if (p.IsSymbol("(")) {
      if (NextStartsSelect(p)) {
        ScanQuery(p, true, tables, select_seen);
      } else {
        ++depth;
      }
    } else if (p.IsSymbol(")")) {
      if (depth == 0) {
        p.Back();
        return;
      }
      --depth;
    } else if (depth == 0) {
      if (p.IsSymbol(",") || IsJoinWord(p))
        return;
      if (IsEndOfList(p, in_brackets)) {
        p.Back();
        return;
      }
    }
  }
}

}  // namespace xb
