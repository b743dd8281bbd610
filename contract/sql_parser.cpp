/*
 * Cuts SQL text into tokens and looks unquoted words up in a sorted keyword table. GetNext saves
 * the scan state for Back, then calls Scan until a token comes that is not an omitted blank or
 * comment. Scan picks the token kind from the first character, moves pos_ past the token, fills
 * token_ and has Locate work out line and column. ToLexem and StatementReturnsRows are loops over
 * GetNext, so comments and quoted text cannot pass for keywords there.
 */
#include "contract/sql_parser.h"

#include <algorithm>

#include "contract/sql_identifier.h"

namespace xb {
namespace {

char Upper(char c) {
  // ASCII letters only and independent of the locale; UTF-8 bytes pass through unchanged.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = Upper(c);
  return out;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes of 0x80 and above belong to words, so UTF-8 names stay whole.
bool IsHigh(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordStart(char c) {
  return IsLetter(c) || c == '_' || IsHigh(c);
}
bool IsWordPart(char c) {
  return IsWordStart(c) || IsDigit(c) || c == '$';
}
bool IsBlank(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // blanks.
  return static_cast<unsigned char>(c) <= 32;
}

// Symbol pairs read as one token; "->>" is handled on top of "->".
constexpr std::string_view kPairs[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>", "->"};

}  // namespace

TSQLKeywords::TSQLKeywords(std::initializer_list<std::pair<std::string_view, int>> words) {
  for (const auto& [word, code] : words)
    Add(word, code);
}

void TSQLKeywords::Add(std::string_view word, int code) {
  // Find upper-cases its argument the same way, so both sides of the binary search agree on the
  // spelling.
  std::string key = UpperCopy(word);
  auto it =
      std::lower_bound(words_.begin(), words_.end(), key,
                       [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (it != words_.end() && it->first == key) {
    it->second = code;
  } else {
    // Inserting at the lower bound keeps words_ sorted, which the binary searches here and in Find
    // depend on.
    words_.insert(it, {std::move(key), code});
  }
}

void TSQLKeywords::Add(const TSQLKeywords& other) {
  for (const auto& [word, code] : other.words_)
    Add(word, code);
}

int TSQLKeywords::Find(std::string_view word) const {
  std::string key = UpperCopy(word);
  auto it =
      std::lower_bound(words_.begin(), words_.end(), key,
                       [](const auto& entry, const std::string& k) { return entry.first < k; });
  // 0 doubles as "not found", which is why a keyword's code must not be 0: Scan would take the
  // word for a plain identifier.
  return (it != words_.end() && it->first == key) ? it->second : 0;
}

const TSQLKeywords& TSQLKeywords::General() {
  // Built once, on the first call. The order of the list is free, since Add sorts each word into
  // place.
  static const TSQLKeywords kGeneral = {
      {"ALL", lxALL},
      {"AND", lxAND},
      {"AS", lxAS},
      {"BEGIN", lxBEGIN},
      {"BY", lxBY},
      {"CASE", lxCASE},
      {"COMMIT", lxCOMMIT},
      {"DELETE", lxDELETE},
      {"DESC", lxDESC},
      {"DISTINCT", lxDISTINCT},
      {"ELSE", lxELSE},
      {"END", lxEND},
      {"EXECUTE", lxEXECUTE},
      {"FETCH", lxFETCH},
      {"FOR", lxFOR},
      {"FROM", lxFROM},
      {"FULL", lxFULL},
      {"GROUP", lxGROUP},
      {"HAVING", lxHAVING},
      {"INNER", lxINNER},
      {"INSERT", lxINSERT},
      {"INTO", lxINTO},
      {"IS", lxIS},
      {"JOIN", lxJOIN},
      {"LEFT", lxLEFT},
      {"LIMIT", lxLIMIT},
      {"LOCK", lxLOCK},
      {"MINUS", lxMINUS},
      {"NOT", lxNOT},
      {"OFFSET", lxOFFSET},
      {"ON", lxON},
      {"OR", lxOR},
      {"ORDER", lxORDER},
      {"OUTER", lxOUTER},
      {"RELEASE", lxRELEASE},
      {"RETURNING", lxRETURNING},
      {"RIGHT", lxRIGHT},
      {"ROLLBACK", lxROLLBACK},
      {"SAVEPOINT", lxSAVEPOINT},
      {"SELECT", lxSELECT},
      {"SET", lxSET},
      {"THEN", lxTHEN},
      {"TO", lxTO},
      {"TRANSACTION", lxTRANSACTION},
      {"UNION", lxUNION},
      {"UPDATE", lxUPDATE},
      {"WHEN", lxWHEN},
      {"WHERE", lxWHERE},
      {"WITH", lxWITH},
      {"VALUES", lxVALUES},
  };
  return kGeneral;
}

TSQLParser::TSQLParser(std::string_view text, const TSQLKeywords& keywords)
    : text_(text), keywords_(&keywords) {}

void TSQLParser::SetText(std::string_view text) {
  // Text, position and line cache must be reset together, or Locate would go on counting from an
  // offset in the old text. Keywords, quotes, separator and omit flags stay as set.
  text_ = std::string(text);
  pos_ = 0;
  token_ = TSQLToken();
  can_back_ = false;
  line_pos_ = 0;
  line_ = 1;
  line_start_ = 0;
}

bool TSQLParser::IsSymbolChar(char c) const {
  return c != '\0' && symbol_chars_.find(c) != std::string::npos;
}

void TSQLParser::Locate(std::size_t pos) {
  // The cache only counts forward, so an earlier position, as after Back, makes it recount from
  // the start of the text.
  if (pos < line_pos_) {
    line_pos_ = 0;
    line_ = 1;
    line_start_ = 0;
  }
  for (; line_pos_ < pos; ++line_pos_) {
    if (text_[line_pos_] == '\n') {
      ++line_;
      line_start_ = line_pos_ + 1;
    }
  }
  token_.line = line_;
  token_.column = pos - line_start_ + 1;
}

TSQLTokenKind TSQLParser::GetNext() {
  // Saved once, before the loop, so Back returns to the point ahead of any skipped blanks and
  // comments and brings back the token the caller last saw.
  back_pos_ = pos_;
  back_token_ = token_;
  can_back_ = true;
  for (;;) {
    TSQLTokenKind kind = Scan();
    if ((kind == tkBlank && omit_blank_) || (kind == tkComment && omit_comment_))
      continue;
    return kind;
  }
}

void TSQLParser::Back() {
  if (!can_back_)
    return;
  pos_ = back_pos_;
  token_ = back_token_;
  // The saved state is now the current one; the next GetNext saves a new one.
  can_back_ = false;
}

TSQLTokenKind TSQLParser::Scan() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  // Lookahead past the end yields '\0', which matches none of the characters tested for below, so
  // those tests need no bounds check.
  auto at = [&](std::size_t i) { return i < n ? text_[i] : '\0'; };
  TSQLTokenKind kind;
  int code = 0;

  if (start >= n) {
    // pos_ stays where it is, so each further call ends here again.
    kind = tkEnd;
  } else {
    const char c = text_[start];
    std::size_t p = start + 1;
    if (IsBlank(c)) {
      while (p < n && IsBlank(text_[p]))
        ++p;
      kind = tkBlank;
    } else if (c == '-' && at(p) == '-') {
      // The newline is left out of the comment and is read as part of the next blank.
      while (p < n && text_[p] != '\n')
        ++p;
      kind = tkComment;
    } else if (c == '/' && at(p) == '*') {
      std::size_t close = text_.find("*/", p + 1);
      p = close == std::string::npos ? n : close + 2;
      kind = tkComment;
    } else if (c == '\'' || ident_quotes_.find(c) != std::string::npos) {
      const char close = ClosingQuoteOf(c);
      for (;;) {
        if (p >= n)
          break;
        if (text_[p] == close) {
          // A doubled closing quote stands for one quote character inside the token,
          // except for '[...]', which has no way to hold a ']'.
          if (close != ']' && at(p + 1) == close) {
            // Both quotes are skipped and the scan goes on: in 'it''s' the pair after "it" is
            // passed over and the last quote ends the token.
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        ++p;
      }
      kind = c == '\'' ? tkString : tkIdent;
    } else if (IsDigit(c) || (c == dec_separator_ && IsDigit(at(p)))) {
      // A hex digit must follow the 'x'; otherwise "0x" splits into the number "0" and the word
      // "x".
      if (c == '0' && (at(p) == 'x' || at(p) == 'X') && IsHexDigit(at(p + 1))) {
        p += 1;
        while (p < n && IsHexDigit(text_[p]))
          ++p;
      } else {
        while (p < n && IsDigit(text_[p]))
          ++p;
        // A number that began with the separator may not take a second one, so ".5.3" gives ".5"
        // and ".3".
        if (c != dec_separator_ && at(p) == dec_separator_) {
          ++p;
          while (p < n && IsDigit(text_[p]))
            ++p;
        }
        if (at(p) == 'e' || at(p) == 'E') {
          // q looks ahead while p stays at the 'e'. Only a digit after the optional sign moves p
          // on, so "4e+" gives "4", "e" and "+", whereas "2.5E-3" is one token.
          std::size_t q = p + 1;
          if (at(q) == '+' || at(q) == '-')
            ++q;
          if (IsDigit(at(q))) {
            p = q;
            while (p < n && IsDigit(text_[p]))
              ++p;
          }
        }
      }
      kind = tkNumber;
    } else if (IsWordStart(c)) {
      while (p < n && IsWordPart(text_[p]))
        ++p;
      // Quoted identifiers are handled in an earlier branch and do not get here, so "select" in
      // quotes stays an identifier.
      code = keywords_->Find(std::string_view(text_).substr(start, p - start));
      kind = code != 0 ? tkKeyword : tkIdent;
    } else if (IsSymbolChar(c)) {
      // On the last character substr yields a single character, which equals no pair.
      std::string_view two = std::string_view(text_).substr(start, 2);
      if (std::find(std::begin(kPairs), std::end(kPairs), two) != std::end(kPairs)) {
        p = start + 2;
        if (two == "->" && at(p) == '>')
          ++p;
      }
      kind = tkSymbol;
    } else {
      kind = tkUnknown;
    }
    pos_ = p;
  }

  token_.kind = kind;
  token_.code = code;
  // At the end of the text this assigns an empty string, and the token's position is the text
  // size.
  token_.text.assign(text_, std::min(start, n), pos_ - std::min(start, n));
  token_.pos = std::min(start, n);
  Locate(token_.pos);
  return kind;
}

bool TSQLParser::IsSymbol(std::string_view symbol) const {
  return token_.kind == tkSymbol && token_.text == symbol;
}

bool TSQLParser::IsWord(std::string_view word) const {
  if (!IsWordToken() || token_.text.size() != word.size())
    return false;
  // The token text still has its quotes, so its first character tells a quoted identifier from a
  // bare word.
  if (!token_.text.empty() && ident_quotes_.find(token_.text[0]) != std::string::npos) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Upper(token_.text[i]) != Upper(word[i]))
      return false;
  }
  return true;
}

bool TSQLParser::ToLexem(int code) {
  // Reading starts with the token after the current one; a matching keyword that is already
  // current is not reported.
  while (GetNext() != tkEnd) {
    if (token_.kind == tkKeyword && token_.code == code)
      return true;
  }
  return false;
}

int TSQLParser::ToLexem(std::initializer_list<int> codes) {
  while (GetNext() != tkEnd) {
    // The kind is checked first because other tokens carry code 0, which a caller might have in
    // `codes`.
    if (token_.kind == tkKeyword &&
        std::find(codes.begin(), codes.end(), token_.code) != codes.end()) {
      return token_.code;
    }
  }
  return 0;
}

std::string TSQLParser::Dequote(std::string_view text) {
  return UnquoteName(text);
}

bool StatementReturnsRows(std::string_view sql) {
  TSQLParser parser(sql);
  if (parser.GetNext() == tkEnd)
    return false;
  if (parser.IsWord("SELECT") || parser.IsWord("WITH") || parser.IsWord("VALUES") ||
      parser.IsWord("PRAGMA") || parser.IsWord("EXPLAIN"))
    return true;
  if (parser.IsSymbol("("))
    return true;  // (select ...) union ...
  // Looks through the rest of the statement, as RETURNING comes late in it; the word inside a
  // string or quoted identifier does not match.
  while (parser.GetNext() != tkEnd)
    if (parser.IsWord("RETURNING"))
      return true;
  return false;
}

}  // namespace xb
