#include "contract/decimal_text.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace xb {

namespace {

// Exponents beyond this size describe no number any field or text here can hold; keeping
// them bounded keeps every position computation inside 64 bits.
constexpr std::int64_t kExponentLimit = 1'000'000'000;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Drops leading and trailing zeros of `value.digits`, moving the exponent along.
void Normalize(DecimalDigits& value) {
  const std::size_t first = value.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = DecimalDigits{};
    return;
  }
  const std::size_t last = value.digits.find_last_not_of('0');
  value.exponent += static_cast<std::int64_t>(value.digits.size() - 1 - last);
  value.digits = value.digits.substr(first, last - first + 1);
}

}  // namespace

bool ParseDecimalText(std::string_view text, DecimalDigits& value) {
  std::size_t pos = 0;
  std::size_t end = text.size();
  while (pos < end && text[pos] == ' ')
    ++pos;
  while (end > pos && text[end - 1] == ' ')
    --end;
  DecimalDigits result;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
    result.negative = text[pos] == '-';
    ++pos;
  }
  bool any_digit = false;
  while (pos < end && IsDigit(text[pos])) {
    result.digits.push_back(text[pos++]);
    any_digit = true;
  }
  if (pos < end && text[pos] == '.') {
    ++pos;
    while (pos < end && IsDigit(text[pos])) {
      result.digits.push_back(text[pos++]);
      --result.exponent;
      any_digit = true;
    }
  }
  if (!any_digit)
    return false;
  if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negative_exponent = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
      negative_exponent = text[pos] == '-';
      ++pos;
    }
    if (pos == end || !IsDigit(text[pos]))
      return false;
    std::int64_t exponent = 0;
    while (pos < end && IsDigit(text[pos])) {
      if (exponent < kExponentLimit)
        exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    result.exponent += negative_exponent ? -exponent : exponent;
  }
  if (pos != end)
    return false;
  Normalize(result);
  value = std::move(result);
  return true;
}

DecimalDigits DecimalOfDouble(double value) {
  // The shortest form std::to_chars gives round-trips by its contract.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  DecimalDigits digits;
  ParseDecimalText(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)), digits);
  return digits;
}

std::string FixedDecimalText(const DecimalDigits& value, int places, std::size_t max_length) {
  std::string digits = value.digits;
  std::int64_t exponent = value.exponent;
  const std::int64_t n = static_cast<std::int64_t>(digits.size());
  // Digits worth 10^-places or more are kept; the first one dropped decides the rounding.
  const std::int64_t keep = n + exponent + places;
  if (keep < n) {
    const bool up = keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(keep > 0 ? static_cast<std::size_t>(keep) : 0);
    exponent = -places;
    if (up) {
      std::size_t i = digits.size();
      while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';
      if (i == 0) {
        digits.insert(digits.begin(), '1');
      } else {
        ++digits[i - 1];
      }
    }
  }
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  // digits x 10^(exponent + places) is the value in units of 10^-places; exponent >= -places.
  const std::int64_t scaled_length = static_cast<std::int64_t>(digits.size()) + exponent + places;
  const std::int64_t integer_length = std::max<std::int64_t>(scaled_length - places, 1);
  const std::int64_t length =
      (value.negative && !zero ? 1 : 0) + integer_length + (places > 0 ? places + 1 : 0);
  if (length > static_cast<std::int64_t>(max_length))
    return {};
  std::string scaled = zero ? std::string() : digits;
  if (!zero)
    scaled.append(static_cast<std::size_t>(exponent + places), '0');
  if (scaled.size() < static_cast<std::size_t>(places) + 1)
    scaled.insert(0, static_cast<std::size_t>(places) + 1 - scaled.size(), '0');
  std::string text = value.negative && !zero ? "-" : "";
  const std::size_t point = scaled.size() - static_cast<std::size_t>(places);
  text.append(scaled, 0, point);
  if (places > 0) {
    text += '.';
    text.append(scaled, point, std::string::npos);
  }
  return text;
}

bool DecimalToInt64(const DecimalDigits& value, std::int64_t& result) {
  if (value.digits.empty()) {
    result = 0;
    return true;
  }
  if (value.exponent < 0 || static_cast<std::int64_t>(value.digits.size()) + value.exponent > 19)
    return false;
  std::string text = value.negative ? "-" : "";
  text += value.digits;
  text.append(static_cast<std::size_t>(value.exponent), '0');
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  return ec == std::errc() && ptr == text.data() + text.size();
}

namespace {

// Powers of ten a double holds exactly: a quotient of two exact values is rounded once, as a
// correct decimal conversion rounds.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::size_t kPlainSignificant = 15;

// Texts longer than ReadPlainDecimal's fast loops take: digit by digit, counting the
// significant ones so that leading zeros of any number do not overflow the mantissa.
bool ReadLongPlainDecimal(std::string_view text, PlainDecimal& out) {
  constexpr int kMaxSignificant = static_cast<int>(kPlainSignificant);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  std::uint64_t mantissa = 0;
  std::uint64_t integer_part = 0;   // the digits before the point, as a number
  std::uint64_t fraction_part = 0;  // the digits after the point, as a number
  int significant = 0;
  int places = 0;
  bool digit = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9')
      return false;
    digit = true;
    if (mantissa != 0 || c != '0')
      ++significant;
    if (significant > kMaxSignificant)
      return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    mantissa = mantissa * 10 + d;
    if (point) {
      fraction_part = fraction_part * 10 + d;
      if (++places >= static_cast<int>(std::size(kPowersOfTen)))
        return false;
    } else {
      integer_part = integer_part * 10 + d;
    }
  }
  if (!digit)
    return false;
  const bool zero = mantissa == 0;
  out.whole = fraction_part == 0;
  const auto integer = static_cast<std::int64_t>(integer_part);
  out.integer = negative && !zero ? -integer : integer;
  const double value = static_cast<double>(mantissa) / kPowersOfTen[places];
  out.value = negative && !zero ? -value : value;
  return true;
}

}  // namespace

bool ReadPlainDecimal(std::string_view text, PlainDecimal& out) {
  // Nineteen digits fit the mantissa: a text of at most 19 characters cannot overflow it,
  // which lets the digits before and after the point be read in two tight loops (this runs
  // for every number of a scan).
  constexpr std::size_t kShortText = 19;
  if (text.size() > kShortText)
    return ReadLongPlainDecimal(text, out);
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+'))
    negative = *p++ == '-';
  // The digit's value as unsigned: one compare tells a digit from any other byte.
  auto digit_at = [](const char* at) {
    return static_cast<unsigned>(static_cast<unsigned char>(*at)) - unsigned{'0'};
  };
  const char* const first = p;
  std::uint64_t mantissa = 0;
  for (; p != end; ++p) {
    const unsigned d = digit_at(p);
    if (d > 9)
      break;
    mantissa = mantissa * 10 + d;
  }
  const std::uint64_t integer_part = mantissa;
  std::size_t digits = static_cast<std::size_t>(p - first);
  std::uint64_t scale = 1;  // 10^places
  std::size_t places = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    for (; p != end; ++p) {
      const unsigned d = digit_at(p);
      if (d > 9)
        break;
      mantissa = mantissa * 10 + d;
      scale *= 10;
    }
    places = static_cast<std::size_t>(p - fraction);
    digits += places;
  }
  if (p != end || digits == 0)
    return false;
  if (digits > kPlainSignificant) {
    // The mantissa has no leading zeros: its digits are the significant ones.
    std::size_t significant = 0;
    for (std::uint64_t m = mantissa; m != 0; m /= 10)
      ++significant;
    if (significant > kPlainSignificant)
      return false;
  }
  const bool zero = mantissa == 0;
  out.whole = mantissa == integer_part * scale;
  const auto integer = static_cast<std::int64_t>(integer_part);
  out.integer = negative && !zero ? -integer : integer;
  const double value = static_cast<double>(mantissa) / kPowersOfTen[places];
  out.value = negative && !zero ? -value : value;
  return true;
}

}  // namespace xb
