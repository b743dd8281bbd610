#pragma once

// TKeyExpression: the xBase expression language of index tags, parsed once per tag and
// evaluated for every record a change touches.
//
// Real applications key their tags with more than a field: UPPER(LAST)+FIRST,
// STR(ID,6)+DTOS(DAY), SUBSTR(NAME,2,3), and filter them with FOR clauses such as
// !DELETED() .AND. QTY > 0. Keeping such a tag exact means computing, for each record, the
// same value the program that made the tag computes; anything this parser does not know
// is refused by name, so the table stays read-only rather than writing a key another
// program would not find.
//
// Result types follow the writers: C (with a length: the key length of a character tag),
// N, D, L and T. The length of a character result is fixed by the expression alone
// (TRIM(NAME) keeps NAME's length: keys are padded back with blanks), so every record
// gives a key of the tag's length.
//
// Fixed settings where the language depends on the session of the program that made the
// tag: dates in text are MM/DD/YY (DTOC, CTOD; a two-digit year is 19yy), TTOC gives
// "MM/DD/YY HH:MM:SS AM" (TTOC(t, 1): YYYYMMDDHHMMSS), string comparison is not exact
// ("ABC" = "A" is true) and VAL() shows two decimals.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/datetime.h"
#include "dbf/index/index_owner.h"

namespace xb {

// One evaluated value.
struct TKeyValue {
  char Type = 'C';        // C, N, D, L, T
  bool Null = false;      // a Visual FoxPro null field, or an expression over one
  std::string Text;       // C
  double Number = 0;      // N
  int Decimals = 0;       // N: places the value shows (a field's decimals)
  TDateTime Date = 0;     // D (midnight), T
  bool BlankDate = true;  // D, T: no date
  bool Logical = false;   // L
};

// What an expression reads of the record being keyed.
class TKeyRecord {
 public:
  virtual ~TKeyRecord() = default;
  // The field's value as stored, in the form its type gives (C: the raw bytes; N, D, L:
  // parsed from the raw text; I, B, Y, T, +, O, @: decoded).
  virtual TKeyValue KeyFieldValue(int field_no) = 0;
  virtual bool KeyRecordDeleted() = 0;
  virtual int KeyRecordNo() = 0;  // 1-based
};

// Upper- and lower-case of each byte of a code page (identity where the page has no case
// pair). Built once per table.
struct TKeyCaseMap {
  std::array<std::uint8_t, 256> Upper{};
  std::array<std::uint8_t, 256> Lower{};
  // A page of several bytes per character (UTF-8): bytes outside ASCII have no case of
  // their own, and changing the case of such text is refused rather than guessed.
  std::string MultiBytePage;
  // `code_page` an iconv name; "" or a page that cannot be converted gives ASCII only.
  static TKeyCaseMap ForCodePage(const std::string& code_page);

 private:
  static TKeyCaseMap Build(const std::string& code_page);
};

class TKeyExpression {
 public:
  struct Node;
  // Parses `text` against the table's fields. Raises EDatabaseError naming the part not
  // understood (an unknown function or field, a type mismatch, text left over).
  static std::unique_ptr<TKeyExpression> Parse(const std::string& text, TDBFIndexOwner& table,
                                               const TKeyCaseMap& case_map);
  ~TKeyExpression();
  TKeyExpression(const TKeyExpression&) = delete;
  TKeyExpression& operator=(const TKeyExpression&) = delete;

  char ResultType() const;   // C, N, D, L, T
  int ResultLength() const;  // C: the key length; N 8 (CDX) or 12 (MDX) is the file's choice
  int PlainField() const;    // the field number when the expression is one field, else -1
  // The field a search on it may use the tag for: a plain field, UPPER(field),
  // TRIM(field) or the first part of a concatenation that starts with a plain field; -1
  // when none. `kind` says which: 0 plain, 1 UPPER, 2 TRIM, 3 first part of a compound.
  int LeadingField(int& kind) const;
  bool UsesField(int field_no) const;
  const std::string& Text() const { return text_; }

  TKeyValue Evaluate(TKeyRecord& record) const;
  // A FOR filter's verdict (the value as a logical; raises for a non-logical result).
  bool IsTrue(TKeyRecord& record) const;

 private:
  TKeyExpression() = default;
  std::string text_;
  std::unique_ptr<Node> root_;
  TKeyCaseMap case_map_;
};

// Text of a number as STR(value, length, decimals) shows it: right-aligned, rounded half
// away from zero, fewer decimals when it does not fit, all '*' when the integer part does
// not fit.
std::string KeyStr(double value, int length, int decimals);

}  // namespace xb
