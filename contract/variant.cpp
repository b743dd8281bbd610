/*
 * Turns a dynamically typed value into text, numbers, dates, bytes or a blob, and orders two such
 * values. type_ selects the case and that case reads the storage alternative belonging to the
 * code, so type_ and value_ have to change together. For a number, text is first made 8-bit by
 * AsAnsiString and then read by the strict parsers near the top; numbers leave as text through the
 * formatters beside them. A conversion without a result leaves its switch and ends in
 * ConvertFailed, which throws. VariantCompare sorts its operands into numbers, UTF-16 text and
 * byte-like values, and compares within a group or across the text and byte pairs it names.
 */
#include "contract/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "contract/codepage.h"
#include "contract/errors.h"

namespace xb {

namespace {

// Signed, so that -kCurrencyScale / 2 in AsInt64 is -5000. Next to an unsigned operand, as in
// CurrencyToText, it converts without loss.
constexpr std::int64_t kCurrencyScale = 10000;
// 2^63 as a double: the first value past the int64 range.
constexpr double kTwoPow63 = 9223372036854775808.0;

// A fixed set of four characters, independent of the C locale and defined for negative char
// values, which std::isspace is not.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result views the caller's characters, so they must outlive it. A text of blanks alone gives
// an empty view, which the number parsers refuse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits a leading sign off `s`; returns true for '-'.
bool TakeSign(std::string_view& s) {
  // Takes one sign at most. "--5" leaves "-5", and the digit tests in the callers then refuse it.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    return negative;
  }
  return false;
}

// "[sign]digits" exactly, within the int64 range.
bool ParseInt64(std::string_view text, std::int64_t& out) {
  std::string_view s = Trim(text);
  const bool negative = TakeSign(s);
  if (s.empty() || s.front() < '0' || s.front() > '9') {
    return false;
  }
  // Read unsigned and without the sign, so that 2^63, the magnitude of the smallest int64, still
  // fits.
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Both tests are needed: ec reports a number too large for 64 bits, while ptr short of the end
  // reveals trailing characters, as in "12a".
  if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return false;
  }
  if (negative) {
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // after '-' and refused without it.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return false;
    }
    // Unsigned subtraction wraps instead of overflowing. For 2^63 it gives 2^63 again, which the
    // cast turns into the smallest int64.
    out = static_cast<std::int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// "[sign]digits[.digits][e[sign]digits]" with at least one digit before the
// exponent; no "inf", "nan" or hexadecimal forms.
bool ParseDouble(std::string_view text, double& out) {
  std::string_view s = Trim(text);
  const bool negative = TakeSign(s);
  // std::from_chars would itself accept "inf", "nan" and a second '-', so the first character is
  // checked before the call.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) {
    return false;
  }
  if (s.front() == '.' && (s.size() < 2 || s[1] < '0' || s[1] > '9')) {
    return false;
  }
  double value = 0;
  const auto result =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // A number past the range of double, such as "1e999", sets ec and is refused rather than
  // becoming infinity.
  if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return false;
  }
  // "-0" gives negative zero, which compares equal to 0.
  out = negative ? -value : value;
  return true;
}

// Decimal text -> value x 10000 without a detour through double, so that large
// amounts keep all their digits. Rounds the fifth decimal half away from zero.
bool ParseCurrency(std::string_view text, std::int64_t& out) {
  // Collects the digits as text, then shifts the decimal point by adding or dropping digits.
  // "12.34567" gives digits "1234567" and point_shift 5, so shift is 0 - 5 + 4 = -1; the last
  // digit, 7, is dropped and rounds up 123456 to 123457, which stands for 12.3457.
  std::string_view s = Trim(text);
  const bool negative = TakeSign(s);
  std::string digits;   // significant digits, leading zeros dropped
  int point_shift = 0;  // digits after the decimal point
  bool any_digit = false;
  bool after_point = false;
  std::size_t pos = 0;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Dropped zeros still count in point_shift when they follow the point. "0.05" keeps digits
      // "5" with point_shift 2, so shift is 2 and the result is 500.
      if (!(digits.empty() && c == '0')) {
        digits.push_back(c);
      }
      if (after_point) {
        ++point_shift;
      }
    } else if (c == '.' && !after_point) {
      after_point = true;
    } else {
      break;
    }
  }
  // Refuses texts such as ".", "-" and "e5", which have no digit before the exponent.
  if (!any_digit) {
    return false;
  }
  long exponent = 0;
  if (pos < s.size()) {
    if (s[pos] != 'e' && s[pos] != 'E') {
      return false;
    }
    std::string_view e = s.substr(pos + 1);
    const bool e_negative = TakeSign(e);
    if (e.empty()) {
      return false;
    }
    for (char c : e) {
      if (c < '0' || c > '9') {
        return false;
      }
      // The cap keeps the sum from overflowing however many exponent digits follow; the loop still
      // goes on, to check that each one is a digit.
      exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    }
    if (e_negative) {
      exponent = -exponent;
    }
  }
  if (digits.size() > 4000) {
    return false;
  }
  // value = digits x 10^(exponent - point_shift); scaled = value x 10^4.
  const long shift = exponent - point_shift + 4;
  // Zero is settled before the range test below, so "0e50" is 0 and not an overflow.
  if (digits.empty()) {
    out = 0;
    return true;
  }
  if (shift > 0) {
    // The largest int64 has 19 digits, so a longer number cannot fit. Testing before the append
    // also keeps a huge exponent from building a huge string.
    if (static_cast<long>(digits.size()) + shift > 19) {
      return false;
    }
    digits.append(static_cast<std::size_t>(shift), '0');
  }
  bool round_up = false;
  if (shift < 0) {
    const auto drop = static_cast<std::size_t>(-shift);
    // "0.000001" has one digit and drop 2, so it is less than a tenth of the smallest unit. With
    // drop equal to the digit count, as in "0.00005", the first digit still decides the rounding.
    if (drop > digits.size()) {
      out = 0;  // below 0.00005 in magnitude
      return true;
    }
    // The first dropped digit alone decides: 5 or more means at least half a unit. It has to be
    // read before the resize removes it.
    round_up = digits[digits.size() - drop] >= '5';
    digits.resize(digits.size() - drop);
  }
  std::uint64_t magnitude = 0;
  // When all digits were dropped the magnitude stays 0, and std::from_chars would report an error
  // on the empty text. "0.00005" gets its result of 1 from round_up alone.
  if (!digits.empty()) {
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (result.ec != std::errc()) {
      return false;
    }
  }
  if (round_up) {
    ++magnitude;
  }
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // One limit serves both signs, so the smallest int64 is refused and the negation below cannot
  // overflow.
  if (magnitude > limit) {
    return false;
  }
  out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Rounds to the nearest integer, halves away from zero; false outside int64.
bool RoundToInt64(double d, std::int64_t& out) {
  // NaN would pass the range test below, as both its comparisons are false, and casting it to an
  // integer is undefined.
  if (!std::isfinite(d)) {
    return false;
  }
  const double r = std::round(d);
  // The bounds differ because -2^63 is an int64 and 2^63 is not. The largest int64 has no exact
  // double, so the upper test uses 2^63 itself with >=.
  if (r < -kTwoPow63 || r >= kTwoPow63) {
    return false;
  }
  out = static_cast<std::int64_t>(r);
  return true;
}

// value x 10000 -> text with up to four decimals and no trailing zeros.
std::string CurrencyToText(std::int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic gives the smallest int64 a magnitude too.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::string text = std::to_string(magnitude / kCurrencyScale);
  std::uint64_t fraction = magnitude % kCurrencyScale;
  if (fraction != 0) {
    std::string decimals = std::to_string(fraction);
    // Puts back the leading zeros that std::to_string leaves out: 120500 has fraction 500, which
    // becomes "0500", then "05", and the text is "12.05". The loop below ends because the fraction
    // is not 0.
    decimals.insert(0, 4 - decimals.size(), '0');
    while (decimals.back() == '0') {
      decimals.pop_back();
    }
    text += "." + decimals;
  }
  return negative ? "-" + text : text;
}

// Without a format or precision, std::to_chars writes the shortest text that reads back to the
// same F. A float argument comes here; a plain call with a double picks the overload further down,
// which names ShortestText<double> when it needs this one.
template <typename F>
std::string ShortestText(F value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The decimal of at most 15 significant digits that converts to `magnitude` (> 0), as
// `digits` x 10^`exponent` with no trailing zero in `digits`; false when there is none in
// reach. Any decimal of at most 15 significant digits survives the way to a double and back,
// so no two of them give the same double: the one found is the shortest text of the value.
// m / 10^k is the decimal's correctly rounded conversion (both are exact doubles), so the
// test m / 10^k == magnitude is exact.
bool FewDigitDecimal(double magnitude, std::uint64_t& digits, int& exponent) {
  constexpr double kMaxDigits = 1e15;
  // Written as a negated range so that NaN fails it too. Zero and infinity also leave here and go
  // to the general routine.
  if (!(magnitude >= 1e-7 && magnitude < kMaxDigits)) {
    return false;
  }
  for (int k = 0; k < static_cast<int>(std::size(kExactPowersOfTen)); ++k) {
    const double power = kExactPowersOfTen[k];
    // The product may be rounded, so it only proposes a candidate; the division below decides. For
    // 0.1, k = 0 rounds to 0 and is passed over, then k = 1 gives m = 1, and 1 / 10 is the same
    // double.
    const double scaled = magnitude * power;
    if (scaled >= kMaxDigits) {
      // The scaled value grows with k, so no later step can give 15 digits or fewer. 1.0 / 3 finds
      // no match up to k = 15 and leaves here at k = 16.
      return false;
    }
    const double m = std::round(scaled);
    // The loop that strips zeros relies on m not being 0, since 0 % 10 is 0 and it would never
    // end.
    if (m != 0 && m / power == magnitude) {
      digits = static_cast<std::uint64_t>(m);
      exponent = -k;
      // 1200 matches at k = 0 and becomes digits 12 with exponent 2.
      while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
      }
      return true;
    }
  }
  return false;
}

// ShortestText of a double: std::to_chars's text, found without its general algorithm for
// the values that tables hold (few digits): the shortest digits in fixed notation or, when
// that is longer, in scientific notation ("1e+06"); a tie goes to fixed.
std::string ShortestText(double value) {
  std::uint64_t digits = 0;
  int exponent = 0;
  // The search works on the magnitude; the sign is written back from `value` further down.
  if (!FewDigitDecimal(std::fabs(value), digits, exponent)) {
    return ShortestText<double>(value);
  }
  char digit_text[24];
  const auto end = std::to_chars(digit_text, digit_text + sizeof digit_text, digits).ptr;
  const int n = static_cast<int>(end - digit_text);
  // The exponent once the point stands after the first digit: 12.5 is digits 125 with exponent -1,
  // so it is -1 + 3 - 1 = 1.
  const int scientific_exponent = exponent + n - 1;
  const int magnitude_digits = std::abs(scientific_exponent) >= 100 ? 3 : 2;
  // Digits, a point if more than one digit follows, "e" with its sign, and the exponent's digits.
  // For 1000000 that is 1 + 0 + 2 + 2 = 5 against 7 in fixed notation, so "1e+06" wins.
  const int scientific_length = n + (n > 1 ? 1 : 0) + 2 + magnitude_digits;
  // The three shapes are an integer with zeros appended, a point among the digits, and "0." with
  // leading zeros. 0.001 takes 2 + 3 = 5 characters, a tie with "1e-03", and stays fixed.
  const int fixed_length = exponent >= 0 ? n + exponent : (-exponent < n ? n + 1 : 2 - exponent);
  // Built in place and copied once: every number cell of a result passes here. At most 15
  // digits, so either form fits: a sign, 15 digits and 2 - exponent (<= 21) leading places
  // or a 3-digit exponent.
  char text[48];
  char* out = text;
  if (value < 0) {
    *out++ = '-';
  }
  const auto put = [&out](const char* from, int count) {
    std::memcpy(out, from, static_cast<std::size_t>(count));
    out += count;
  };
  const auto zeros = [&out](int count) {
    std::memset(out, '0', static_cast<std::size_t>(count));
    out += count;
  };
  if (fixed_length <= scientific_length) {
    if (exponent >= 0) {
      put(digit_text, n);
      zeros(exponent);
    } else if (-exponent < n) {
      // For 12.5, whole is 3 - 1 = 2: "12", the point, then "5".
      const int whole = n + exponent;
      put(digit_text, whole);
      *out++ = '.';
      put(digit_text + whole, n - whole);
    } else {
      put("0.", 2);
      // 0.05 is digit 5 with exponent -2, so 2 - 1 = 1 zero goes between "0." and the digit.
      zeros(-exponent - n);
      put(digit_text, n);
    }
    return std::string(text, out);
  }
  *out++ = digit_text[0];
  if (n > 1) {
    *out++ = '.';
    put(digit_text + 1, n - 1);
  }
  put(scientific_exponent < 0 ? "e-" : "e+", 2);
  const int shown = std::abs(scientific_exponent);
  // std::to_chars writes no leading zero, but this notation has at least two exponent digits.
  if (shown < 10) {
    *out++ = '0';
  }
  out = std::to_chars(out, text + sizeof text, shown).ptr;
  return std::string(text, out);
}

std::string DateText(TDateTime value) {
  // The time shows only when it is not midnight after rounding to milliseconds.
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  DecodeTime(value, hour, minute, second, msec);
  if (hour == 0 && minute == 0 && second == 0 && msec == 0) {
    return DateToStr(value);
  }
  return DateTimeToStr(value);
}

// Makes one code unit of each char, which is right for ASCII alone; text in a code page has to go
// through AnsiToUnicode.
std::u16string Widen(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// A view without a copy: the bytes must outlive it. The same holds for AsByteSpan below.
std::string_view AsChars(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const std::uint8_t> AsByteSpan(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Folds A to Z only and compares other bytes as they are, whatever the locale. The size test comes
// first because std::equal here does not check the end of `b`.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

VariantRelation FromOrdering(std::strong_ordering order) {
  if (order < 0) {
    return VariantRelation::kLess;
  }
  if (order > 0) {
    return VariantRelation::kGreater;
  }
  return VariantRelation::kEqual;
}

// Needs operator< alone and calls equal whatever is neither less nor greater. NaN would therefore
// come out equal, so VariantCompare sorts it out beforehand.
template <typename T>
VariantRelation ThreeWay(const T& a, const T& b) {
  if (a < b) {
    return VariantRelation::kLess;
  }
  if (b < a) {
    return VariantRelation::kGreater;
  }
  return VariantRelation::kEqual;
}

// The elements are unsigned, so 0x80 sorts after 0x7F; a sequence that is a prefix of the other
// sorts first.
VariantRelation CompareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return FromOrdering(
      std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end()));
}

// Two well-formed UTF-8 texts in the order of their UTF-16 code units. UTF-8 byte order is
// code point order, which differs from it only where a character past U+FFFF (in UTF-16 a
// surrogate pair, from 0xD800) meets one of U+E000..U+FFFF.
VariantRelation CompareUtf8AsUtf16(std::string_view a, std::string_view b) {
  const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // One text is a prefix of the other, so the shorter comes first, in UTF-16 as in UTF-8.
  if (pa == a.end() || pb == b.end()) {
    return ThreeWay(a.size(), b.size());
  }
  // The lead bytes of the first differing characters; the texts agree up to them.
  std::size_t lead = static_cast<std::size_t>(pa - a.begin());
  // Continuation bytes have the form 10xxxxxx. One index serves both texts, because well-formed
  // texts with equal bytes up to here are at the same place within a character.
  while (lead > 0 && (static_cast<unsigned char>(a[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  const auto la = static_cast<unsigned char>(a[lead]);
  const auto lb = static_cast<unsigned char>(b[lead]);
  auto supplementary = [](unsigned char c) { return c >= 0xF0; };
  auto above_surrogates = [](unsigned char c) { return c == 0xEE || c == 0xEF; };
  // U+1F600 starts with 0xF0 and U+FF01 with 0xEF, so byte order would put U+1F600 last. In UTF-16
  // it starts with 0xD83D, below 0xFF01, so it comes first.
  if (supplementary(la) && above_surrogates(lb)) {
    return VariantRelation::kLess;
  }
  if (above_surrogates(la) && supplementary(lb)) {
    return VariantRelation::kGreater;
  }
  // Outside those two cases byte order and code unit order agree. The casts matter where char is
  // signed, since bytes from 0x80 would turn negative.
  return ThreeWay(static_cast<unsigned char>(*pa), static_cast<unsigned char>(*pb));
}

}  // namespace

std::string VarTypeName(TVarType code) {
  switch (code) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varSmallint:
      return "Smallint";
    case varInteger:
      return "Integer";
    case varSingle:
      return "Single";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varOleStr:
      return "OleStr";
    case varBoolean:
      return "Boolean";
    case varShortInt:
      return "ShortInt";
    case varByte:
      return "Byte";
    case varWord:
      return "Word";
    case varLongWord:
      return "LongWord";
    case varInt64:
      return "Int64";
    case varUInt64:
      return "UInt64";
    case varString:
      return "String";
    case varArrayByte:
      return "Array of Byte";
    case varByRef:
      return "ByRef";
    default:
      // The bare varArray flag also ends here, as "Unknown(8192)".
      return "Unknown(" + std::to_string(code) + ")";
  }
}

Variant::Variant(std::shared_ptr<TBlob> blob) {
  // A null pointer becomes Null, so a varByRef value made here points to a blob; the conversions
  // dereference it without a test.
  if (blob != nullptr) {
    type_ = varByRef;
    value_ = std::move(blob);
  } else {
    type_ = varNull;
  }
}

Variant Variant::FromUtf8(std::string_view utf8) {
  Variant v;
  v.SetUtf8(utf8);
  return v;
}

void Variant::SetUtf8(std::string_view utf8, std::size_t max_units) {
  // `keep` counts bytes of `utf8`, while `max_units` counts UTF-16 code units.
  const std::size_t keep = Utf8UnitPrefix(utf8, max_units);
  type_ = varOleStr;
  // Without a usable prefix the text is converted and held as UTF-16, so Utf8View returns false
  // for it afterwards.
  if (keep == std::string_view::npos) {
    std::u16string wide = Utf8ToUtf16(utf8);
    if (wide.size() > max_units) {
      wide.resize(max_units);
    }
    value_ = std::move(wide);
    return;
  }
  // Assigning into the held string reuses its capacity; building a new Utf8Text for each row would
  // allocate again for longer texts.
  if (auto* held = std::get_if<Utf8Text>(&value_)) {
    held->text.assign(utf8.data(), keep);
    return;
  }
  value_ = Utf8Text{std::string(utf8.substr(0, keep))};
}

bool Variant::Utf8View(std::string_view& out) const {
  if (type_ != varOleStr) {
    return false;
  }
  const auto* held = std::get_if<Utf8Text>(&value_);
  if (held == nullptr) {
    return false;
  }
  out = held->text;
  return true;
}

// Call it on varOleStr values only: with any other alternative in value_, std::get throws
// std::bad_variant_access instead of EConvertError.
std::u16string Variant::WideText() const {
  if (const auto* held = std::get_if<Utf8Text>(&value_)) {
    return Utf8ToUtf16(held->text);
  }
  return std::get<std::u16string>(value_);
}

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

// The scaled value shares the int64 alternative with integers and booleans, so type_ alone tells
// 12.5 from the integer 125000.
Variant Variant::FromCurrency(std::int64_t scaled) {
  Variant v;
  v.type_ = varCurrency;
  v.value_ = scaled;
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  Variant v;
  v.type_ = varDate;
  v.value_ = static_cast<double>(value);
  return v;
}

// Booleans are not counted here, although AsInt64, AsDouble and VariantCompare treat them as 0 and
// 1.
bool Variant::IsNumeric() const {
  switch (type_) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsText() const {
  return type_ == varString || type_ == varOleStr;
}

void Variant::ConvertFailed(std::string_view target) const {
  std::string shown;
  switch (type_) {
    case varEmpty:
    // Null must not reach the default branch: AsAnsiString has no text for it and calls this
    // method, so the two would call each other without end.
    case varNull:
    case varArrayByte:
    case varByRef:
      break;
    case varString:
    case varOleStr: {
      std::string text;
      std::string_view utf8;
      if (type_ == varString) {
        text = std::get<std::string>(value_);
      } else if (Utf8View(utf8)) {
        text = utf8;
      } else {
        // UTF-16 text enters the message as UTF-8, without the code page conversion that
        // AsAnsiString would make.
        text = Utf16ToUtf8(std::get<std::u16string>(value_));
      }
      if (text.size() > 64) {
        text = text.substr(0, 64) + "...";
      }
      shown = "\"" + text + "\" ";
      break;
    }
    default:
      // Numbers, booleans and dates always have a text form; a date outside the
      // calendar must not hide the real error behind a second one.
      try {
        shown = AsAnsiString() + " ";
      } catch (const Exception&) {
        shown.clear();
      }
      break;
  }
  throw EConvertError("Could not convert variant " + shown + "of type (" + VarTypeName(type_) +
                      ") into type (" + std::string(target) + ")");
}

std::string Variant::AsAnsiString() const {
  switch (type_) {
    case varEmpty:
      return std::string();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
      return std::to_string(std::get<std::int64_t>(value_));
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return std::to_string(std::get<std::uint64_t>(value_));
    case varBoolean:
      return std::get<std::int64_t>(value_) != 0 ? "True" : "False";
    case varSingle:
      // A single is stored widened to double. Printed as a double, 0.1f would show as
      // 0.10000000149011612; narrowed back first, it gives "0.1".
      return ShortestText(static_cast<float>(std::get<double>(value_)));
    case varDouble:
      return ShortestText(std::get<double>(value_));
    case varCurrency:
      return CurrencyToText(std::get<std::int64_t>(value_));
    case varDate:
      return DateText(std::get<double>(value_));
    case varString:
      return std::get<std::string>(value_);
    case varOleStr: {
      std::string_view utf8;
      return Utf8View(utf8) ? Utf8ToAnsi(utf8) : UnicodeToAnsi(std::get<std::u16string>(value_));
    }
    case varArrayByte:
      return std::string(AsChars(std::get<TBytes>(value_)));
    case varByRef:
      return std::get<std::shared_ptr<TBlob>>(value_)->AsString();
    default:
      // Null arrives here. ConvertFailed does not return, so no return statement is needed after
      // the switch.
      ConvertFailed("String");
  }
}

std::u16string Variant::AsWideString() const {
  switch (type_) {
    case varOleStr:
      return WideText();
    case varString:
      return AnsiToUnicode(std::get<std::string>(value_));
    case varArrayByte:
      return AnsiToUnicode(AsChars(std::get<TBytes>(value_)));
    case varByRef:
      return std::get<std::shared_ptr<TBlob>>(value_)->AsWideString();
    case varNull:
      // Null has its own case so that the message names OleStr; through the default it would come
      // from AsAnsiString and name String. Control does not fall through, because ConvertFailed
      // throws.
      ConvertFailed("OleStr");
    default:
      // Numbers, booleans and dates are ASCII.
      return Widen(AsAnsiString());
  }
}

std::int64_t Variant::AsInt64() const {
  std::int64_t result = 0;
  switch (type_) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
      return std::get<std::int64_t>(value_);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: {
      const std::uint64_t u = std::get<std::uint64_t>(value_);
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      break;
    }
    case varCurrency: {
      const std::int64_t scaled = std::get<std::int64_t>(value_);
      std::int64_t whole = scaled / kCurrencyScale;
      const std::int64_t rest = scaled % kCurrencyScale;
      // Division truncates toward zero and the rest keeps the sign. -1.5 is -15000, giving whole
      // -1 and rest -5000, so the result is -2.
      if (rest >= kCurrencyScale / 2) {
        ++whole;
      } else if (rest <= -kCurrencyScale / 2) {
        --whole;
      }
      return whole;
    }
    case varSingle:
    case varDouble:
    case varDate:
      if (RoundToInt64(std::get<double>(value_), result)) {
        return result;
      }
      break;
    case varString:
    case varOleStr: {
      const std::string text = AsAnsiString();
      double d = 0;
      // Plain integers are tried first because a double holds them exactly only up to 2^53:
      // "9007199254740993" keeps its last digit this way. The second attempt takes forms such as
      // "1.5e3".
      if (ParseInt64(text, result)) {
        return result;
      }
      if (ParseDouble(text, d) && RoundToInt64(d, result)) {
        return result;
      }
      break;
    }
    default:
      break;
  }
  ConvertFailed("Int64");
}

std::int32_t Variant::AsInteger() const {
  std::int64_t v = 0;
  try {
    v = AsInt64();
  } catch (const EConvertError&) {
    // The error from AsInt64 names Int64 as its target, so it is replaced by one that names
    // Integer.
    ConvertFailed("Integer");
  }
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    ConvertFailed("Integer");
  }
  return static_cast<std::int32_t>(v);
}

double Variant::AsDouble() const {
  double d = 0;
  switch (type_) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
      // Beyond 2^53 in magnitude the result may be rounded to a neighbouring double; no error is
      // raised for that.
      return static_cast<double>(std::get<std::int64_t>(value_));
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return static_cast<double>(std::get<std::uint64_t>(value_));
    case varCurrency:
      return static_cast<double>(std::get<std::int64_t>(value_)) / kCurrencyScale;
    case varSingle:
    case varDouble:
    case varDate:
      return std::get<double>(value_);
    case varString:
    case varOleStr:
      if (ParseDouble(AsAnsiString(), d)) {
        return d;
      }
      break;
    default:
      break;
  }
  ConvertFailed("Double");
}

std::int64_t Variant::AsCurrency() const {
  // The largest whole number whose scaled value fits, 922337203685477. Testing before the
  // multiplication keeps it from overflowing.
  constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / kCurrencyScale;
  std::int64_t result = 0;
  switch (type_) {
    case varEmpty:
      return 0;
    case varCurrency:
      return std::get<std::int64_t>(value_);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean: {
      const std::int64_t v = std::get<std::int64_t>(value_);
      if (v >= -kMaxWhole && v <= kMaxWhole) {
        return v * kCurrencyScale;
      }
      break;
    }
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: {
      const std::uint64_t u = std::get<std::uint64_t>(value_);
      if (u <= static_cast<std::uint64_t>(kMaxWhole)) {
        return static_cast<std::int64_t>(u) * kCurrencyScale;
      }
      break;
    }
    case varSingle:
    case varDouble:
    case varDate:
      // The scaling is done in double, so the rounding sees the product as a double holds it. NaN,
      // infinity and values too large are refused by RoundToInt64.
      if (RoundToInt64(std::get<double>(value_) * kCurrencyScale, result)) {
        return result;
      }
      break;
    case varString:
    case varOleStr:
      // Goes from digits to the scaled integer directly; by way of AsDouble, large amounts would
      // lose their last decimals.
      if (ParseCurrency(AsAnsiString(), result)) {
        return result;
      }
      break;
    default:
      break;
  }
  ConvertFailed("Currency");
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty:
      return false;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
    case varCurrency:
      // Currency is tested in its scaled form, so 0.0001, stored as 1, is true although AsInt64
      // would round it to 0.
      return std::get<std::int64_t>(value_) != 0;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return std::get<std::uint64_t>(value_) != 0;
    case varSingle:
    case varDouble:
    case varDate: {
      const double d = std::get<double>(value_);
      // NaN is neither true nor false here and raises; `d != 0` alone would make it true.
      if (!std::isnan(d)) {
        return d != 0;
      }
      break;
    }
    case varString:
    case varOleStr: {
      const std::string text = AsAnsiString();
      // Views `text`, which therefore has to be a named local that lives until the last test.
      const std::string_view trimmed = Trim(text);
      double d = 0;
      if (EqualsNoCase(trimmed, "true")) {
        return true;
      }
      if (EqualsNoCase(trimmed, "false")) {
        return false;
      }
      if (ParseDouble(trimmed, d)) {
        return d != 0;
      }
      break;
    }
    default:
      break;
  }
  ConvertFailed("Boolean");
}

TDateTime Variant::AsDateTime() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varDate:
    case varSingle:
    case varDouble:
      return std::get<double>(value_);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
    case varCurrency:
      return AsDouble();
    case varString:
    case varOleStr: {
      const std::string text = AsAnsiString();
      TDateTime result = 0;
      double d = 0;
      // Date text goes first. A plain number such as "1.5" is then read as days: one and a half.
      if (TryStrToDateTime(text, result)) {
        return result;
      }
      if (ParseDouble(text, d)) {
        return d;
      }
      break;
    }
    // Booleans end here and raise, although AsDouble would convert them.
    default:
      break;
  }
  ConvertFailed("Date");
}

TBytes Variant::AsBytes() const {
  switch (type_) {
    case varEmpty:
      return TBytes();
    case varArrayByte:
      return std::get<TBytes>(value_);
    case varString: {
      const std::string& s = std::get<std::string>(value_);
      return TBytes(s.begin(), s.end());
    }
    case varByRef:
      return std::get<std::shared_ptr<TBlob>>(value_)->AsBytes();
    // UTF-16 text and numbers have no byte form here and raise. AsBlob does accept UTF-16 text.
    default:
      break;
  }
  ConvertFailed("Array of Byte");
}

std::shared_ptr<TBlob> Variant::AsBlob() const {
  if (type_ == varByRef) {
    // The same blob is handed out, so a change made through the result shows in this value too.
    return std::get<std::shared_ptr<TBlob>>(value_);
  }
  auto blob = std::make_shared<TBlob>(type_ == varOleStr);
  // A new blob has nothing to roll back to.
  blob->SetRollback(false);
  switch (type_) {
    // Empty gives a new blob with nothing assigned to it, while Null falls to the default and
    // raises.
    case varEmpty:
      break;
    case varArrayByte:
      blob->Assign(std::get<TBytes>(value_));
      break;
    case varString:
      blob->Assign(AsByteSpan(std::get<std::string>(value_)));
      break;
    case varOleStr:
      blob->SetAsWideString(WideText());
      break;
    default:
      ConvertFailed("ByRef");
  }
  // Switched on again once the content is in place, so that filling the blob happens with rollback
  // off.
  blob->SetRollback(true);
  return blob;
}

namespace {

// A numeric operand of VariantCompare.
struct Number {
  bool is_float = false;     // single, double or date: `real` holds it
  bool is_currency = false;  // `exact` is the value x 10000
  long double exact = 0;     // integers, booleans and scaled currency, exact in 64 bits
  double real = 0;           // floating value; for currency its double value
};

}  // namespace

VariantRelation VariantCompare(const Variant& a, const Variant& b) {
  using Kind = VariantRelation;
  if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) {
    return Kind::kNotComparable;
  }
  // Loads `n` and returns true for numbers and booleans; for other types it returns false and
  // leaves `n` at its defaults.
  auto number = [](const Variant& v, Number& n) {
    switch (v.type_) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varInt64:
      case varBoolean:
        n.exact = static_cast<long double>(std::get<std::int64_t>(v.value_));
        return true;
      case varByte:
      case varWord:
      case varLongWord:
      case varUInt64:
        n.exact = static_cast<long double>(std::get<std::uint64_t>(v.value_));
        return true;
      case varCurrency:
        n.is_currency = true;
        n.exact = static_cast<long double>(std::get<std::int64_t>(v.value_));
        n.real = static_cast<double>(std::get<std::int64_t>(v.value_)) / kCurrencyScale;
        return true;
      case varSingle:
      case varDouble:
      case varDate:
        n.is_float = true;
        n.real = std::get<double>(v.value_);
        return true;
      default:
        return false;
    }
  };
  Number x;
  Number y;
  const bool x_number = number(a, x);
  const bool y_number = number(b, y);
  if (x_number && y_number) {
    if (x.is_float || y.is_float) {
      // A currency meets a float at double precision, as it would after AsDouble.
      const long double lx = (x.is_float || x.is_currency) ? x.real : x.exact;
      const long double ly = (y.is_float || y.is_currency) ? y.real : y.exact;
      if (std::isnan(lx) || std::isnan(ly)) {
        return Kind::kNotComparable;
      }
      return ThreeWay(lx, ly);
    }
    // Exact values: bring both to the same scale. Integers beyond the currency
    // range stay beyond it after rounding, so the order stays right.
    const long double lx = (y.is_currency && !x.is_currency) ? x.exact * kCurrencyScale : x.exact;
    // Integer 12 against currency 12.5 compares 120000 with 125000. Two currencies are already on
    // one scale and are compared as stored.
    const long double ly = (x.is_currency && !y.is_currency) ? y.exact * kCurrencyScale : y.exact;
    return ThreeWay(lx, ly);
  }
  // Text is not parsed for a comparison: "5" against the number 5 is not comparable.
  if (x_number || y_number) {
    return Kind::kNotComparable;
  }

  const TVarType ta = a.type_;
  const TVarType tb = b.type_;
  if (ta == varString && tb == varString) {
    // std::string orders its chars as unsigned bytes, so characters from 0x80 sort after ASCII.
    return FromOrdering(std::get<std::string>(a.value_) <=> std::get<std::string>(b.value_));
  }
  if (ta == varOleStr && tb == varOleStr) {
    std::string_view ua;
    std::string_view ub;
    // The shortcut needs both sides held as UTF-8. If one is held as UTF-16, both are compared as
    // UTF-16, with the same order as the result.
    if (a.Utf8View(ua) && b.Utf8View(ub)) {
      return CompareUtf8AsUtf16(ua, ub);
    }
    return FromOrdering(a.WideText() <=> b.WideText());
  }
  // Byte-like operands: 8-bit text, byte arrays and blobs.
  auto bytes_of = [](const Variant& v, std::span<const std::uint8_t>& out) {
    switch (v.type_) {
      case varString:
        out = AsByteSpan(std::get<std::string>(v.value_));
        return true;
      case varArrayByte:
        out = std::get<TBytes>(v.value_);
        return true;
      case varByRef:
        out = std::get<std::shared_ptr<TBlob>>(v.value_)->Bytes();
        return true;
      default:
        return false;
    }
  };
  // UTF-16 against 8-bit text or a blob: compare as UTF-16.
  if ((ta == varOleStr && (tb == varString || tb == varByRef)) ||
      (tb == varOleStr && (ta == varString || ta == varByRef))) {
    // A byte array is left out of this test, so against UTF-16 text it goes on to the byte
    // comparison below.
    return FromOrdering(a.AsWideString() <=> b.AsWideString());
  }
  std::span<const std::uint8_t> sa;
  std::span<const std::uint8_t> sb;
  // bytes_of refuses varOleStr, so UTF-16 text against a byte array ends as not comparable.
  if (bytes_of(a, sa) && bytes_of(b, sb)) {
    return CompareBytes(sa, sb);
  }
  return Kind::kNotComparable;
}

}  // namespace xb
