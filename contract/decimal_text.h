#pragma once

// Decimal numbers held as their digits, exact at any length. Numeric table fields store
// decimal text of up to 20 and more digits, wider than the 15 to 17 significant digits a
// double holds: such values travel as these digits and are rounded on the digits, never
// through a double. Pure functions, thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xb {

struct DecimalDigits {
  bool negative = false;      // the sign; never set for zero
  std::string digits;         // significant digits, no leading or trailing '0'; empty for zero
  std::int64_t exponent = 0;  // the value is digits x 10^exponent
};

// Parses "[+|-]digits[.digits][(e|E)[+|-]digits]" with blanks around it; at least one digit
// must stand before or after the point. False for anything else ("inf", "1,5", "").
bool ParseDecimalText(std::string_view text, DecimalDigits& value);

// The shortest decimal digits that read back as exactly `value` (0.1 is 1 x 10^-1, not the
// 55 digits of the binary fraction). Requires a finite value.
DecimalDigits DecimalOfDouble(double value);

// The value in fixed notation with exactly `places` digits after the point (none and no
// point for 0), rounded half away from zero on the decimal digits: 2.675 with 2 places is
// "2.68", -12.5 with 0 places "-13", 0.004 with 2 places "0.00" (no sign on a zero).
// Returns "" when the text would be longer than `max_length`; no longer text is built.
// Requires places >= 0.
std::string FixedDecimalText(const DecimalDigits& value, int places, std::size_t max_length);

// A plain decimal "[+|-]digits[.digits]" (no blanks, no exponent) of at most 15 significant
// digits, read straight from its characters for the per-row path: `whole` with `integer`
// when no digit after the point is other than 0, and `value` always, the correctly rounded
// double (the one ParseDecimalText's digits convert to). False, nothing set, for any other
// text, which then takes the general way.
struct PlainDecimal {
  bool whole = false;
  std::int64_t integer = 0;
  double value = 0;
};
bool ReadPlainDecimal(std::string_view text, PlainDecimal& out);

// True, with `result`, when the value is a whole number within the 64-bit range.
bool DecimalToInt64(const DecimalDigits& value, std::int64_t& result);

}  // namespace xb
