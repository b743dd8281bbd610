/*
 * Converts packed decimal numbers to and from text, integers and doubles, and compares them. The
 * work passes through Decimal, a digit string with a count of decimal places: ParseDecimal fills
 * it from text, FromBCD from a TBCD, and ToBCD packs it again. Trimming gives equal numbers one
 * form, so 1.50 and 1.5 pack and compare alike. Only the conversion from double rounds surplus
 * decimals; the conversions from text fail on them.
 */
#include "contract/bcd.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "contract/errors.h"

namespace xb {
namespace {

// SignSpecialPlaces keeps the sign in its top bit and the decimal places in its low six bits; the
// bit between them is written as 0 and ignored on reading.
constexpr std::uint8_t kSignBit = 0x80;
constexpr std::uint8_t kPlacesMask = 0x3F;

// A decimal number while it is being built: value = digits * 10^-places.
struct Decimal {
  bool negative = false;  // sign; ignored for zero
  std::string digits;     // '0'..'9', most significant first
  int places = 0;         // decimal places, may exceed digits.size()
};

// Drops leading zero digits and trailing zero decimals.
void Trim(Decimal& number) {
  std::size_t first = number.digits.find_first_not_of('0');
  // An empty digit string lands here too, so a TBCD of precision 0 reads as zero. The reset also
  // drops the sign and the places.
  if (first == std::string::npos) {
    number = Decimal{};
    number.digits = "0";
    return;
  }
  number.digits.erase(0, first);
  // The leading digit is non-zero by now, so the loop stops before the string runs empty. Digits
  // 1500 with 3 places become 15 with 1.
  while (number.places > 0 && number.digits.back() == '0') {
    number.digits.pop_back();
    --number.places;
  }
}

// Cuts decimals past the 63 a TBCD can hold, rounding half away from zero.
void RoundToMaxPlaces(Decimal& number) {
  int excess = number.places - kMaxBCDPlaces;
  if (excess <= 0) {
    return;
  }
  auto size = static_cast<int>(number.digits.size());
  // The first dropped decimal is then a zero in front of the stored digits, so the value rounds to
  // zero: digit 9 with 65 places is only 0.09 of the last unit.
  if (excess > size) {
    number.digits = "0";
    number.places = 0;
    return;
  }
  // When excess equals size, every digit is cut and the first one decides: 5 with 64 places
  // becomes 1 with 63.
  bool round_up = number.digits[static_cast<std::size_t>(size - excess)] >= '5';
  number.digits.resize(static_cast<std::size_t>(size - excess));
  number.places = kMaxBCDPlaces;
  if (number.digits.empty()) {
    number.digits = "0";
  }
  if (round_up) {
    std::size_t pos = number.digits.size();
    // The carry runs left through the nines: 995 with 64 places is cut to 99, turns into 00 and
    // gets a 1 in front, giving 100 with 63 places.
    while (pos > 0 && number.digits[pos - 1] == '9') {
      number.digits[pos - 1] = '0';
      --pos;
    }
    if (pos == 0) {
      number.digits.insert(number.digits.begin(), '1');
    } else {
      ++number.digits[pos - 1];
    }
  }
  Trim(number);
}

// Returns false when the trimmed number does not fit 64 digits / 63 places.
bool ToBCD(Decimal number, TBCD& result) {
  Trim(number);
  // The limits apply after trimming, so surplus zeros do no harm. Failing before the assignment
  // leaves result as the caller had it.
  if (number.digits.size() > static_cast<std::size_t>(kMaxBCDDigits) ||
      number.places > kMaxBCDPlaces) {
    return false;
  }
  result = TBCD{};
  result.Precision = static_cast<std::uint8_t>(number.digits.size());
  bool zero = number.digits == "0";
  result.SignSpecialPlaces = static_cast<std::uint8_t>((number.negative && !zero ? kSignBit : 0) |
                                                       static_cast<unsigned>(number.places));
  // Two digits share a byte, the earlier one in the high half: 123 is stored as 0x12 0x30.
  for (std::size_t i = 0; i < number.digits.size(); ++i) {
    auto digit = static_cast<unsigned>(number.digits[i] - '0');
    std::uint8_t& byte = result.Fraction[i / 2];
    byte = static_cast<std::uint8_t>(byte | (i % 2 == 0 ? digit << 4 : digit));
  }
  return true;
}

Decimal FromBCD(const TBCD& bcd) {
  Decimal number;
  number.negative = BCDIsNegative(bcd);
  number.places = BCDPlaces(bcd);
  // A Precision byte above the maximum is cut, which keeps the digit reads inside Fraction.
  int precision = bcd.Precision > kMaxBCDDigits ? kMaxBCDDigits : bcd.Precision;
  for (int i = 0; i < precision; ++i) {
    int digit = BCDDigit(bcd, i);
    if (digit > 9) {
      throw EConvertError("Invalid BCD digit");
    }
    number.digits.push_back(static_cast<char>('0' + digit));
  }
  Trim(number);
  return number;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Parses the text into an untrimmed Decimal; false when it is not a number.
bool ParseDecimal(std::string_view text, char decimal_separator, Decimal& number) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  std::size_t pos = 0;
  number = Decimal{};
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    number.negative = text[pos] == '-';
    ++pos;
  }
  // Counting digits on both sides of the separator accepts "5." and ".5" but refuses "." or a lone
  // sign.
  int mantissa_digits = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    number.digits.push_back(text[pos++]);
    ++mantissa_digits;
  }
  if (pos < text.size() && text[pos] == decimal_separator) {
    ++pos;
    while (pos < text.size() && IsDigit(text[pos])) {
      number.digits.push_back(text[pos++]);
      ++number.places;
      ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    if (pos == text.size() || !IsDigit(text[pos])) {
      return false;
    }
    // Past this no non-zero number fits anyway; the cap only keeps the sum in range.
    constexpr int kExponentCap = 100000;
    int exponent = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      // The test comes before the multiplication, so the exponent never passes 999999; further
      // digits are read but not added.
      if (exponent < kExponentCap) {
        exponent = exponent * 10 + (text[pos] - '0');
      }
      ++pos;
    }
    // The exponent only shifts the places: 1.25e3 is 125 with 2 - 3 = -1 places, and the missing
    // place is filled with a zero below, giving 1250.
    number.places += exponent_negative ? exponent : -exponent;
  }
  if (pos != text.size()) {
    return false;
  }
  if (number.digits.find_first_not_of('0') == std::string::npos) {
    number.digits = "0";
    number.places = 0;
    return true;
  }
  if (number.places < 0) {
    // Limits the zeros to append: 1e70 gets 65 of them, already too many for ToBCD, and a huge
    // exponent cannot demand a huge string.
    if (number.places < -kMaxBCDDigits) {
      number.places = -kMaxBCDDigits - 1;  // too many digits either way
    }
    number.digits.append(static_cast<std::size_t>(-number.places), '0');
    number.places = 0;
  }
  return true;
}

}  // namespace

int BCDDigit(const TBCD& bcd, int index) {
  std::uint8_t byte = bcd.Fraction[static_cast<std::size_t>(index / 2)];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

bool BCDIsNegative(const TBCD& bcd) {
  return (bcd.SignSpecialPlaces & kSignBit) != 0;
}

int BCDPlaces(const TBCD& bcd) {
  return bcd.SignSpecialPlaces & kPlacesMask;
}

TBCD Int64ToBCD(std::int64_t value) {
  // Going through text needs no negation, so the smallest int64 works too; 19 digits always fit.
  return StrToBCD(std::to_string(value));
}

TBCD DoubleToBCD(double value) {
  if (!std::isfinite(value)) {
    throw EConvertError("Invalid floating point value for BCD");
  }
  char text[64];
  // Keeps 15 significant digits, which hides binary noise: 0.1 + 0.2 gives 0.3.
  std::snprintf(text, sizeof text, "%.14e", value);
  Decimal number;
  if (!ParseDecimal(text, '.', number)) {
    throw EConvertError(std::string("'") + text + "' is not a valid BCD value");
  }
  // Tiny magnitudes lose their decimals past the 63rd instead of failing.
  Trim(number);
  RoundToMaxPlaces(number);
  TBCD result;
  // Only large magnitudes can fail after the rounding: 1e63 has 64 digits and fits, 1e64 throws.
  if (!ToBCD(number, result)) {
    throw EConvertError(std::string("BCD overflow: ") + text);
  }
  return result;
}

bool TryStrToBCD(std::string_view text, TBCD& result, char decimal_separator) {
  Decimal number;
  // On failure result is untouched, since parsing writes only to the local number.
  return ParseDecimal(text, decimal_separator, number) && ToBCD(number, result);
}

TBCD StrToBCD(std::string_view text, char decimal_separator) {
  Decimal number;
  if (!ParseDecimal(text, decimal_separator, number)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid BCD value");
  }
  TBCD result;
  if (!ToBCD(number, result)) {
    throw EConvertError("BCD overflow: '" + std::string(text) + "' needs more than " +
                        std::to_string(kMaxBCDDigits) + " digits or " +
                        std::to_string(kMaxBCDPlaces) + " decimal places");
  }
  return result;
}

std::string BCDToStr(const TBCD& bcd, char decimal_separator) {
  Decimal number = FromBCD(bcd);
  std::string text;
  if (number.negative && number.digits != "0") {
    text.push_back('-');
  }
  // Zero or negative means the value is below 1: digit 5 with 3 places gives -2, hence "0." plus
  // two zeros plus "5". For 12345 with 2 places it is 3, giving "123" and "45".
  int integer_digits = static_cast<int>(number.digits.size()) - number.places;
  if (integer_digits <= 0) {
    text += "0";
    text.push_back(decimal_separator);
    text.append(static_cast<std::size_t>(-integer_digits), '0');
    text += number.digits;
    return text;
  }
  text.append(number.digits, 0, static_cast<std::size_t>(integer_digits));
  if (number.places > 0) {
    text.push_back(decimal_separator);
    text.append(number.digits, static_cast<std::size_t>(integer_digits));
  }
  return text;
}

double BCDToDouble(const TBCD& bcd) {
  std::string text = BCDToStr(bcd);
  double value = 0;
  std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Only underflow is possible with 64 digits: the value is as good as zero.
    return 0.0;
  }
  return value;
}

TBCD NormalizeBCD(const TBCD& bcd) {
  TBCD result;
  // A trimmed number always fits, being no longer than the original.
  ToBCD(FromBCD(bcd), result);
  return result;
}

int BCDCompare(const TBCD& a, const TBCD& b) {
  Decimal x = FromBCD(a);
  Decimal y = FromBCD(b);
  bool x_zero = x.digits == "0";
  bool y_zero = y.digits == "0";
  bool x_negative = x.negative && !x_zero;
  bool y_negative = y.negative && !y_zero;
  if (x_negative != y_negative) {
    return x_negative ? -1 : 1;
  }
  int magnitude = 0;
  // Zero needs its own case: its digit "0" would count as one integer digit and rank above 0.05,
  // whose count is -1.
  if (x_zero || y_zero) {
    magnitude = x_zero == y_zero ? 0 : (x_zero ? -1 : 1);
  } else {
    // Trimmed digits start with a non-zero digit, so the count of integer
    // digits (negative for 0.00x) orders the magnitudes first.
    int x_exponent = static_cast<int>(x.digits.size()) - x.places;
    int y_exponent = static_cast<int>(y.digits.size()) - y.places;
    if (x_exponent != y_exponent) {
      magnitude = x_exponent < y_exponent ? -1 : 1;
    } else {
      // With equal exponents the digits line up by weight, so text order is numeric order even at
      // different lengths: 1.2 against 1.15 compares "12" with "115".
      int order = x.digits.compare(y.digits);  // trailing zeros are trimmed: prefix is smaller
      magnitude = order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
  }
  // Among negatives the larger magnitude is the smaller number, so -3 sorts before -2.
  return x_negative ? -magnitude : magnitude;
}

}  // namespace xb
