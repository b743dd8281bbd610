/*
 * Splits CSV input into records and derives a column type from the values seen. The reader takes
 * one character at a time and marks unquoted empty fields as null. Each value given to Add can
 * only rule out candidate types or widen the sizes, so TypeText describes just the values added
 * before it is called.
 */
#include "cli/csv_import.h"

#include <algorithm>
#include <cctype>

#include "contract/ascii_text.h"

namespace xb::cli {
namespace {

bool Digits(const std::string& s, std::size_t from, std::size_t to) {
  // An empty range fails, which is how Add rejects "5." and ".5" as numbers.
  if (from >= to)
    return false;
  for (std::size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

bool IsDate(const std::string& s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && Digits(s, 0, 4) && Digits(s, 5, 7) &&
         Digits(s, 8, 10);
}

// A table field holds at most 20 digits with sign and point; wider numbers stay text.
constexpr std::size_t kMaxNumericWidth = 20;
constexpr std::size_t kMaxCharLength = 254;

}  // namespace

bool TCsvReader::Next(std::vector<TCsvField>& record) {
  record.clear();
  int c = in_.get();
  if (c == EOF)
    return false;
  record_line_ = line_;
  TCsvField field;
  bool quoted = false;
  for (;; c = in_.get()) {
    // A quote opens quoting only while the field is empty; in ab"c it is kept as text.
    if (c == '"' && field.text.empty() && !quoted) {
      quoted = true;
      for (;;) {
        c = in_.get();
        if (c == EOF)
          break;
        if (c == '"') {
          // A doubled quote stands for one literal quote; a single one ends the quoted part.
          if (in_.peek() != '"')
            break;
          in_.get();
        }
        if (c == '\n')
          ++line_;
        field.text += static_cast<char>(c);
      }
      continue;
    }
    if (c == ',' || c == '\n' || c == EOF) {
      // Between commas, nothing at all is null, but "" is an empty string.
      field.null = !quoted && field.text.empty();
      record.push_back(std::move(field));
      field = TCsvField();
      quoted = false;
      if (c != ',') {
        ++line_;
        return true;
      }
      continue;
    }
    // Drops the CR of a CRLF ending; any other unquoted CR stays in the text.
    if (c == '\r' && (in_.peek() == '\n' || in_.peek() == EOF))
      continue;
    field.text += static_cast<char>(c);
  }
}

void TColumnGuess::Add(const TCsvField& field) {
  // Nulls say nothing about the type, so they leave the guess unchanged.
  if (field.null)
    return;
  any_ = true;
  const std::string& s = field.text;
  length_ = std::max(length_, s.size());
  date_ = date_ && IsDate(s);
  const std::string lower = AsciiLower(s);
  logical_ = logical_ && (lower == "true" || lower == "false");
  if (number_) {
    const std::size_t sign = !s.empty() && s[0] == '-' ? 1 : 0;
    const std::size_t point = s.find('.');
    const std::size_t int_end = point == std::string::npos ? s.size() : point;
    // Leading zeros ("007") are codes, not numbers: a number would lose them.
    const bool leading_zero = int_end - sign > 1 && s[sign] == '0';
    if (!Digits(s, sign, int_end) || leading_zero ||
        (point != std::string::npos && !Digits(s, point + 1, s.size()))) {
      number_ = false;
    } else {
      negative_ = negative_ || sign == 1;
      int_digits_ = std::max(int_digits_, int_end - sign);
      if (point != std::string::npos)
        scale_ = std::max(scale_, s.size() - point - 1);
    }
  }
}

std::string TColumnGuess::TypeText() const {
  if (any_ && number_) {
    // The widest parts may come from different values: -5 and 12.75 give 1 + 2 + 3 = 6, so
    // NUMERIC(6,2).
    const std::size_t width = (negative_ ? 1 : 0) + int_digits_ + (scale_ > 0 ? 1 + scale_ : 0);
    if (width <= kMaxNumericWidth)
      return "NUMERIC(" + std::to_string(width) + "," + std::to_string(scale_) + ")";
  }
  if (any_ && date_)
    return "DATE";
  if (any_ && logical_)
    return "LOGICAL";
  if (length_ > kMaxCharLength)
    return "MEMO";
  return "CHAR(" + std::to_string(length_) + ")";
}

}  // namespace xb::cli
