#pragma once

// The framework's SQL lexer. It splits a statement text into tokens: words (looked up
// case-insensitively in a keyword table that a dialect extends), numbers, 'strings',
// quoted identifiers, symbols, comments and blanks, each with its byte offset, line and
// column. Every statement parser of the system sits on it: the command classifier and
// parameter scanner, the FROM-list scanner of the SQL info, the CREATE TABLE parser, the
// direct engine's DDL grammar and the index-key expression parser.
//
// A parser never fails: an unterminated string, quoted identifier or comment runs to the
// end of the text, and a character it cannot place is a one-character tkUnknown token.
//
// Not thread-safe; one parser is used by one thread. Keyword tables are immutable after
// construction and may be shared by any number of parsers and threads.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xb {

enum TSQLTokenKind : int {
  tkEnd = 0,  // end of the text; GetNext keeps answering it
  tkBlank,    // blanks (characters up to 32); only when blanks are not omitted
  tkComment,  // "-- ..." up to the line end, or "/* ... */"; only when comments are not omitted
  tkSymbol,   // punctuation; the pairs <= >= <> != == || << >> -> and ->> are one token
  tkIdent,    // a word that is no keyword, or a quoted identifier ("x", and per dialect [x], `x`)
  tkNumber,   // 12, 1.5, 1., .5, 1e10, 2.5E-3, 0x1F
  tkString,   // 'it''s'; the token text keeps the quotes (see Dequote)
  tkKeyword,  // a word found in the keyword table; the token's code is its keyword code
  tkUnknown,  // a character that is neither word, number, quote, blank nor symbol character
};

// Codes of the framework's general SQL keywords (TSQLKeywords::General()).
enum TSQLKeywordCode : int {
  lxALL = 100,
  lxAND = 101,
  lxAS = 102,
  lxBEGIN = 103,
  lxBY = 104,
  lxCASE = 105,
  lxCOMMIT = 106,
  lxDELETE = 107,
  lxDESC = 108,
  lxDISTINCT = 109,
  lxELSE = 110,
  lxEND = 111,
  lxEXECUTE = 112,
  lxFETCH = 113,
  lxFOR = 114,
  lxFROM = 115,
  lxFULL = 116,
  lxGROUP = 117,
  lxHAVING = 118,
  lxINNER = 119,
  lxINSERT = 120,
  lxINTO = 122,
  lxIS = 123,
  lxJOIN = 124,
  lxLEFT = 125,
  lxLIMIT = 126,
  lxLOCK = 127,
  lxMINUS = 128,
  lxNOT = 129,
  lxOFFSET = 130,
  lxON = 131,
  lxOR = 133,
  lxORDER = 134,
  lxOUTER = 135,
  lxRELEASE = 136,
  lxRETURNING = 137,
  lxRIGHT = 138,
  lxROLLBACK = 139,
  lxSAVEPOINT = 140,
  lxSELECT = 141,
  lxSET = 142,
  lxTHEN = 143,
  lxTO = 144,
  lxTRANSACTION = 145,
  lxUNION = 146,
  lxUPDATE = 147,
  lxWHEN = 148,
  lxWHERE = 149,
  lxWITH = 150,
  lxVALUES = 151,
};

// A keyword table: word -> code, words compared without regard to ASCII letter case.
// Adding a word that is already there replaces its code, so a dialect table built as
// "general table + own words" gives its own code for a word both hold.
class TSQLKeywords {
 public:
  TSQLKeywords() = default;
  TSQLKeywords(std::initializer_list<std::pair<std::string_view, int>> words);

  // Adds `word` with `code` (> 0), replacing the code of a word already present.
  void Add(std::string_view word, int code);
  // Adds every word of `other`, its codes replacing ours for shared words.
  void Add(const TSQLKeywords& other);
  // The code of `word`, or 0 when it is not a keyword.
  int Find(std::string_view word) const;
  int Count() const { return static_cast<int>(words_.size()); }

  // The framework's general table: the 50 words with codes 100..151 (no 121, 132).
  static const TSQLKeywords& General();

 private:
  std::vector<std::pair<std::string, int>> words_;  // upper-cased word, code; sorted by word
};

struct TSQLToken {
  TSQLTokenKind kind = tkEnd;
  int code = 0;            // keyword code for tkKeyword, else 0
  std::string text;        // the token exactly as written (quotes included)
  std::size_t pos = 0;     // byte offset of its first character in the text
  std::size_t line = 1;    // 1-based line of its first character
  std::size_t column = 1;  // 1-based byte column of its first character
};

class TSQLParser {
 public:
  // The text is copied. `keywords` is not owned and must outlive the parser (the tables
  // are static objects of the dialects). Blanks and comments are omitted by default and
  // '.' is the decimal separator.
  explicit TSQLParser(std::string_view text,
                      const TSQLKeywords& keywords = TSQLKeywords::General());
  virtual ~TSQLParser() = default;
  TSQLParser(const TSQLParser&) = delete;
  TSQLParser& operator=(const TSQLParser&) = delete;

  // Replaces the text and restarts at its beginning.
  void SetText(std::string_view text);
  const std::string& Text() const { return text_; }

  void SetOmitBlank(bool value) { omit_blank_ = value; }
  void SetOmitComment(bool value) { omit_comment_ = value; }
  void SetDecSeparator(char value) { dec_separator_ = value; }

  // Reads the next token (skipping blanks and comments when they are omitted) and
  // returns its kind; Token() describes it. At the end it answers tkEnd every time.
  TSQLTokenKind GetNext();
  // Undoes the last GetNext, so the next GetNext reads the same token again. One level
  // only: a second Back without a GetNext in between does nothing.
  void Back();

  const TSQLToken& Token() const { return token_; }
  TSQLTokenKind Kind() const { return token_.kind; }
  int Code() const { return token_.code; }
  const std::string& TokenText() const { return token_.text; }
  // Byte offset just after the current token (where the next one is looked for).
  std::size_t CurrPos() const { return pos_; }

  // The current token is the symbol `symbol`.
  bool IsSymbol(std::string_view symbol) const;
  // The current token is a word (identifier or keyword, unquoted) equal to `word`
  // without regard to letter case.
  bool IsWord(std::string_view word) const;
  // The current token is an identifier or a keyword.
  bool IsWordToken() const { return token_.kind == tkIdent || token_.kind == tkKeyword; }

  // Reads forward to the next keyword with `code`; false (at tkEnd) when there is none.
  bool ToLexem(int code);
  // Reads forward to the next keyword with one of `codes`; its code, or 0 at the end.
  int ToLexem(std::initializer_list<int> codes);

  // The value of a quoted token: the quotes of a string ('it''s' -> it's) or of a quoted
  // identifier ("a""b" -> a"b, [x] -> x) removed and doubled closing quotes undone. Any
  // other text comes back unchanged.
  static std::string Dequote(std::string_view text);

 protected:
  // Dialect settings, for subclass constructors. `openers` are the characters that open
  // a quoted identifier; '[' closes with ']', every other opener with itself.
  void SetIdentQuotes(std::string_view openers) { ident_quotes_ = openers; }
  void AddSymbolChars(std::string_view chars) { symbol_chars_ += chars; }

 private:
  TSQLTokenKind Scan();
  bool IsSymbolChar(char c) const;
  void Locate(std::size_t pos);

  std::string text_;
  const TSQLKeywords* keywords_;  // not owned
  std::string ident_quotes_ = "\"";
  std::string symbol_chars_ = "!#%&()*+,-./:;<=>?@^|{}";
  bool omit_blank_ = true;
  bool omit_comment_ = true;
  char dec_separator_ = '.';
  std::size_t pos_ = 0;       // scan position
  TSQLToken token_;           // the current token
  std::size_t back_pos_ = 0;  // pos_ before the last GetNext
  TSQLToken back_token_;      // token_ before the last GetNext
  bool can_back_ = false;
  std::size_t line_pos_ = 0;  // offset up to which line_/line_start_ are known
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the first character of line_
};

// `SELECT`, `WITH`, `VALUES`, `PRAGMA` and `EXPLAIN` statements, a parenthesised query, and any
// statement with a RETURNING clause produce rows; everything else is executed for its effect.
// Every client that runs arbitrary text (the shell, the ODBC driver) decides with this.
bool StatementReturnsRows(std::string_view sql);

}  // namespace xb
