#pragma once

// Text forms of the character-coded field types (C, N, F, D, L) and the helpers the
// dialects share to read and write them. Pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contract/datetime.h"
#include "contract/decimal_text.h"
#include "contract/variant.h"

namespace xb::dbf_values {

// The bytes as text without blanks and NUL bytes on both sides / on the right. Some
// writers zero-fill records, so NUL counts as padding like a blank.
std::string Trimmed(std::span<const std::uint8_t> bytes);
std::string TrimmedRight(std::span<const std::uint8_t> bytes);
// The same without a copy: a view of the bytes themselves, for the per-row paths.
std::string_view TrimmedView(std::span<const std::uint8_t> bytes);
std::string_view TrimmedRightView(std::span<const std::uint8_t> bytes);
// Whether the bytes are padding only (what Trimmed would leave empty), without a copy.
bool IsBlankText(std::span<const std::uint8_t> bytes);

// Optional sign and decimal digits only; false otherwise (also on overflow).
bool ParseInteger(const std::string& text, std::int64_t& value);

// Logical bytes: T t Y y are true, F f N n false (1 / 0); anything else (blank, '?') -1.
int LogicalValue(std::uint8_t byte);
inline bool IsLogicalLetter(std::uint8_t byte) {
  return LogicalValue(byte) >= 0;
}
// A value to store in a logical field: a one-letter text by the letters above, else the
// Variant's boolean conversion (which raises EConvertError).
bool AsLogical(const Variant& value);

// Whether a fixed-layout field holds no value, by the rules every dialect starts from:
// C blank; D blank or "00000000"; L no logical letter; N/F blank or all '*'. 1 or 0, and
// -1 for the letters these rules do not decide (memos and the other dialects' letters).
int FixedFieldNull(char type, std::span<const std::uint8_t> field);

// A numeric field that holds no number: blank, NUL-filled, or all '*' (a value that did
// not fit when it was written).
bool IsBlankNumber(std::span<const std::uint8_t> bytes);

// Whether `text` is "yyyymmdd" of an existing calendar date (years 1 to 9999): the test
// of TryDigitsToDate without working out the day number, for the per-row reads that hand
// the digits on as text.
bool AreDateDigits(std::string_view text);
// "yyyymmdd" of an existing calendar date (years 1 to 9999) -> date; false for anything
// else. No copy: the per-row reads use it.
bool TryDigitsToDate(std::string_view text, TDateTime& result);
// "yyyymmdd" -> date. Raises EConvertError "'%s' is not a valid date" for anything else.
TDateTime DigitsToDate(const std::string& text);
// The 8 digits to store for a date value: a date variant by its calendar date, any other
// value as text with every '-' removed, cut to 8 characters. "" when that is not a valid
// date of 8 digits.
std::string DateDigitsOf(const Variant& value);

// Fills `field` with blanks and copies `text` to its start, cut to the field length.
void StoreText(std::span<std::uint8_t> field, const std::string& text);

// The number a value stands for: numbers as they are, text parsed with '.' as decimal
// separator (blanks around it ignored). Raises EConvertError "'%s' is not a valid floating
// point value" for text that is not a finite number.
double ParseNumberValue(const Variant& value);

// The exact decimal digits of a value to store in a numeric field: integers and currency
// digit for digit, doubles by their shortest round-trip form, text parsed as decimal text
// ('.' as decimal separator, an exponent allowed, blanks around it ignored). Raises
// EConvertError "'%s' is not a valid floating point value" for anything else.
DecimalDigits NumberDigitsOf(const Variant& value);

// The text of `value` for a numeric field of `length` characters with `decimals` places:
// always exactly `decimals` places, rounded half away from zero on the decimal digits
// (12.7 is "13" with 0 places, 5000 "5000.00" with 2), without a leading "0" before the
// point only when the field is too narrow for it. Returns "" when the value does not fit
// (such a value must be rejected, never cut). Raises as NumberDigitsOf.
std::string FormatNumberForField(const Variant& value, int length, int decimals);

}  // namespace xb::dbf_values
