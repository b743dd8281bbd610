/*
 * Converts between the bytes of character-coded fields and program values, in both directions. The
 * reading side trims padding through views into the caller's bytes and builds its blank tests on
 * them; the writing side turns a Variant into digits or text that is checked for validity or width
 * before it is stored. Nothing is kept between calls. Bad input is reported either by the result
 * (false, -1 or an empty string) or by EConvertError, depending on the function.
 */
#include "dbf/table/dbf_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/messages.h"

namespace xb::dbf_values {

namespace {

bool IsPad(std::uint8_t c) {
  return c == ' ' || c == 0;
}

// The value of decimal digits known to be digits.
int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits)
    value = value * 10 + (c - '0');
  return value;
}

}  // namespace

bool AreDateDigits(std::string_view text) {
  if (text.size() != 8)
    return false;
  // Flat, with no early exit: every date cell of a scan passes here.
  unsigned digits[8];
  bool bad = false;
  for (std::size_t k = 0; k < 8; ++k) {
    // The subtraction is unsigned, so a character below '0' wraps to a very large number and the
    // single comparison with 9 catches both sides: ':' gives 10, '/' the largest unsigned value.
    digits[k] = static_cast<unsigned char>(text[k]) - unsigned{'0'};
    bad |= digits[k] > 9;
  }
  if (bad)
    return false;
  const unsigned year = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
  return IsCalendarDate(static_cast<int>(year), static_cast<int>(digits[4] * 10 + digits[5]),
                        static_cast<int>(digits[6] * 10 + digits[7]));
}

bool TryDigitsToDate(std::string_view text, TDateTime& result) {
  // This test has to come first: DigitsValue checks nothing, and substr throws when the text is
  // shorter than the offset.
  if (!AreDateDigits(text))
    return false;
  return TryEncodeDate(DigitsValue(text.substr(0, 4)), DigitsValue(text.substr(4, 2)),
                       DigitsValue(text.substr(6, 2)), result);
}

namespace {

// Strips blanks only; a NUL byte stays in the text, unlike in the field trimming below. All-blank
// text becomes empty.
std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

// The view points into `bytes` and is valid only as long as they are. Input that is all padding
// gives an empty view.
std::string_view TrimmedView(std::span<const std::uint8_t> bytes) {
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  while (begin < end && IsPad(bytes[begin]))
    ++begin;
  while (end > begin && IsPad(bytes[end - 1]))
    --end;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + begin, end - begin);
}

std::string_view TrimmedRightView(std::span<const std::uint8_t> bytes) {
  std::size_t end = bytes.size();
  // Character fields are mostly padding: blanks are passed eight at a time.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  // A word with any other byte ends this loop, even if that byte is a NUL, and the byte loop
  // finishes the work. For "AB" and 18 blanks, two words go (20 to 12 to 4) and the byte loop
  // stops at 2.
  while (end >= 8) {
    std::uint64_t word = 0;
    // memcpy reads the word at any alignment, and since all eight bytes of kBlanks are equal, byte
    // order does not matter.
    std::memcpy(&word, bytes.data() + end - 8, sizeof word);
    if (word != kBlanks)
      break;
    end -= 8;
  }
  while (end > 0 && IsPad(bytes[end - 1]))
    --end;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), end);
}

std::string Trimmed(std::span<const std::uint8_t> bytes) {
  return std::string(TrimmedView(bytes));
}

std::string TrimmedRight(std::span<const std::uint8_t> bytes) {
  return std::string(TrimmedRightView(bytes));
}

bool IsBlankText(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), IsPad);
}

bool ParseInteger(const std::string& text, std::int64_t& value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over here.
  if (first != last && *first == '+')
    ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // Parsing must reach the end of the text: "12a" stops at the 'a' and is refused. Overflow is
  // reported through ec.
  return ec == std::errc() && ptr == last && first != last;
}

int LogicalValue(std::uint8_t byte) {
  switch (byte) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return 1;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return 0;
    default:
      return -1;
  }
}

bool AsLogical(const Variant& value) {
  if (value.IsText()) {
    const std::string text = TrimBlanks(value.AsAnsiString());
    if (text.size() == 1) {
      const int logical = LogicalValue(static_cast<std::uint8_t>(text[0]));
      // The -1 for other letters must not pass as false; a text such as "1" goes on to the
      // Variant's conversion.
      if (logical >= 0)
        return logical == 1;
    }
  }
  return value.AsBoolean();
}

bool IsBlankNumber(std::span<const std::uint8_t> bytes) {
  // Asked for every number cell read: no copy.
  const std::string_view text = TrimmedView(bytes);
  // Empty text has no character other than '*' either, so blank and all-'*' fields both end here
  // as npos, while "**5" does not.
  return text.find_first_not_of('*') == std::string_view::npos;
}

int FixedFieldNull(char type, std::span<const std::uint8_t> field) {
  switch (type) {
    case 'C':
      return IsBlankText(field) ? 1 : 0;
    case 'D': {
      // Some writers zero-fill a record and never store the date; "00000000" is no date.
      if (IsBlankText(field))
        return 1;
      return TrimmedView(field) == "00000000" ? 1 : 0;
    }
    case 'L':
      // Only the first byte counts, and the empty test guards the access to it.
      return field.empty() || !IsLogicalLetter(field[0]) ? 1 : 0;
    case 'F':
    case 'N':
      // Blank, zero-filled, and all-'*' (a value that did not fit) hold no number.
      return IsBlankNumber(field) ? 1 : 0;
    default:
      return -1;
  }
}

TDateTime DigitsToDate(const std::string& text) {
  TDateTime result = 0;
  if (!TryDigitsToDate(text, result))
    throw EConvertError(Format(table_msg::kNotADate, text));
  return result;
}

std::string DateDigitsOf(const Variant& value) {
  std::string digits;
  if (value.VarType() == varDate) {
    int year = 0;
    int month = 0;
    int day = 0;
    DecodeDate(value.AsDateTime(), year, month, day);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
    digits = buffer;
  } else {
    for (char c : value.AsAnsiString()) {
      if (c != '-')
        digits.push_back(c);
    }
    // With the dashes gone, "2024-02-29 10:15" is "20240229 10:15" and is cut to "20240229";
    // anything shorter than 8 characters cannot be a date.
    if (digits.size() < 8)
      return {};
    digits.resize(8);
  }
  // Both branches pass this check, so digits that name no calendar day, such as "20230229", give
  // an empty string.
  TDateTime check = 0;
  return TryDigitsToDate(digits, check) ? digits : std::string();
}

void StoreText(std::span<std::uint8_t> field, const std::string& text) {
  // Blanks go in first so that a shorter text leaves nothing of the old value behind it.
  std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
  const std::size_t n = std::min(field.size(), text.size());
  for (std::size_t i = 0; i < n; ++i)
    field[i] = static_cast<std::uint8_t>(text[i]);
}

double ParseNumberValue(const Variant& value) {
  if (value.IsNumeric())
    return value.AsDouble();
  const std::string text = TrimBlanks(value.AsAnsiString());
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+')
    ++first;
  double result = 0;
  const auto [ptr, ec] = std::from_chars(first, last, result);
  // std::from_chars reads "inf" and "nan" as numbers without an error, hence the separate test for
  // a finite result.
  if (ec != std::errc() || ptr != last || first == last || !std::isfinite(result)) {
    throw EConvertError(Format(table_msg::kNotANumber, text));
  }
  return result;
}

DecimalDigits NumberDigitsOf(const Variant& value) {
  DecimalDigits digits;
  switch (value.VarType()) {
    case varSingle:
    case varDouble:
    case varDate:
    case varBoolean: {
      const double number = value.AsDouble();
      if (!std::isfinite(number))
        throw EConvertError(Format(table_msg::kNotANumber, value.AsAnsiString()));
      // A single's shortest form is that of the float: 0.1f is 0.1, not 0.100000001490116.
      if (value.VarType() == varSingle)
        return ParseDecimalText(value.AsAnsiString(), digits) ? digits : DecimalOfDouble(number);
      return DecimalOfDouble(number);
    }
    default:
      break;
  }
  // Integers and currency give their exact digits as text; text is taken as written.
  const std::string text = TrimBlanks(value.AsAnsiString());
  if (!ParseDecimalText(text, digits))
    throw EConvertError(Format(table_msg::kNotANumber, text));
  return digits;
}

std::string FormatNumberForField(const Variant& value, int length, int decimals) {
  const DecimalDigits digits = NumberDigitsOf(value);
  const auto width = static_cast<std::size_t>(std::max(length, 0));
  const int places = std::max(decimals, 0);
  // One character more than the field: a fraction's leading "0" may yet be dropped.
  std::string text = FixedDecimalText(digits, places, width + 1);
  if (text.size() > width) {
    const std::size_t zero = text[0] == '-' ? 1 : 0;
    // In a field of 3 with 2 places, 0.5 arrives as "0.50", loses its zero and is returned as
    // ".50". For -0.5 even "-.50" is too long, so the result is empty.
    if (places > 0 && text.compare(zero, 2, "0.") == 0)
      text.erase(zero, 1);
  }
  return text.size() <= width ? text : std::string();
}

}  // namespace xb::dbf_values
