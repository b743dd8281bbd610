#pragma once

// TBCD: a decimal number of up to 64 digits, 34 bytes.
//
//   OFFSET  SIZE  MEANING
//   0       1     Precision: number of digits held (0..64)
//   1       1     SignSpecialPlaces: bit 7 sign (1 = negative), bits 0-5 decimal places
//   2       32    Fraction: the digits packed two per byte, high nibble first,
//                 starting with the first digit held; unused nibbles are 0
//
// The value is the Precision-digit integer N times 10^-places, so places may
// exceed Precision (0.001 is N = 1, places 3). Normalised numbers (what every
// constructor here returns) have no leading zero digit and no trailing zero
// after the decimal point; zero is Precision 1, places 0, digit 0, positive.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace xb {

struct TBCD {
  std::uint8_t Precision = 0;               // digits held
  std::uint8_t SignSpecialPlaces = 0;       // bit 7 sign, bits 0-5 decimal places
  std::array<std::uint8_t, 32> Fraction{};  // packed digits, high nibble first
};
static_assert(sizeof(TBCD) == 34);

inline constexpr int kMaxBCDDigits = 64;
inline constexpr int kMaxBCDPlaces = 63;

// Digit `index` (0-based from the first digit held) of `bcd`.
int BCDDigit(const TBCD& bcd, int index);
bool BCDIsNegative(const TBCD& bcd);
int BCDPlaces(const TBCD& bcd);

// Builders. StrToBCD accepts optional blanks, a sign, digits with an optional
// '.' (or `decimal_separator`) and an optional exponent ("1e5", "-2.5E-3").
// Text that is not a number, or a number needing more than 64 digits or 63
// decimal places, raises EConvertError; TryStrToBCD returns false instead.
TBCD Int64ToBCD(std::int64_t value);
// Uses the 15 significant digits a double reliably holds (0.1 stays 0.1).
// NaN and infinities raise EConvertError.
TBCD DoubleToBCD(double value);
TBCD StrToBCD(std::string_view text, char decimal_separator = '.');
bool TryStrToBCD(std::string_view text, TBCD& result, char decimal_separator = '.');

// Plain decimal text: "-123.45", "0.001", "100", "0"; no exponent, no
// trailing zeros after the point.
std::string BCDToStr(const TBCD& bcd, char decimal_separator = '.');
double BCDToDouble(const TBCD& bcd);

// Removes leading zero digits and trailing zero decimals; zero becomes the
// canonical positive zero. Works on any TBCD, normalised or not (a Precision
// above 64 counts as 64, places above Precision are implied leading zeros).
TBCD NormalizeBCD(const TBCD& bcd);

// Numeric comparison: negative, 0 or positive as a < b, a == b, a > b. Any
// representation compares by value (1.50 equals 1.5, -0 equals 0).
int BCDCompare(const TBCD& a, const TBCD& b);

}  // namespace xb
