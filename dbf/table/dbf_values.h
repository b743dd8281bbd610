#pragma once

// Text forms of the character-coded field types (C, N, F, D, L) and the helpers the
// dialects share to read and write them. Pure functions.

#include <cstdint>
#include <span>
#include <string>

#include "contract/datetime.h"
#include "contract/variant.h"

namespace xb::dbf_values {

// The bytes as text without blanks and NUL bytes on both sides / on the right. Some
// writers zero-fill records, so NUL counts as padding like a blank.
std::string Trimmed(std::span<const std::uint8_t> bytes);
std::string TrimmedRight(std::span<const std::uint8_t> bytes);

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

// A numeric field that holds no number: blank, NUL-filled, or all '*' (a value that did
// not fit when it was written).
bool IsBlankNumber(std::span<const std::uint8_t> bytes);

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

// The general floating-point text: at most `precision` significant digits, fixed
// notation unless the exponent is >= precision or < -4, trailing zeros dropped, exponent
// written with at least `exp_digits` digits ("1.5", "1.2346E+5", "1E-05").
std::string FormatGeneral(double value, int precision, int exp_digits);

// The text of `value` for a numeric field of `length` characters: the general format with
// fewer and fewer significant digits until it fits. Returns "" when no text fits without
// changing the value by a whole unit or more (such a value must be rejected, never cut).
std::string FormatNumberForField(double value, int length, int decimals);

}  // namespace xb::dbf_values
