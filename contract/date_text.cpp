/*
 * Converts date and time texts, or numbers written as text, into date-time values. The main
 * conversion first tries a quick reading of the plain ten-character date, then counts separator
 * characters to choose between a date/time text, a floating-point number and an integer. A
 * date/time text loses its fraction first, is split into a date and a time half, and each half is
 * cut into integers that the encoding functions of datetime.h range-check. Malformed date/time
 * texts yield 0, while malformed numbers raise EConvertError.
 */
#include "contract/date_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "contract/ascii_text.h"
#include "contract/errors.h"

namespace xb {

namespace {

// The number must fill the whole trimmed text: "12x", an empty text and a value too large for int
// all give the fallback.
int ToIntOr(const std::string& text, int fallback) {
  int value = 0;
  const std::string t = TrimBlanks(text);
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && ptr == t.data() + t.size() && !t.empty() ? value : fallback;
}

// Splits "a<sep>b<sep>c" into integers; false on anything else.
bool SplitNumbers(const std::string& text, char sep, std::vector<int>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
    // With -1 as the fallback, one test rejects empty parts, non-numbers and negative numbers
    // alike; "2024--01" fails on its empty middle part.
    const int value = ToIntOr(part, -1);
    if (value < 0)
      return false;
    out.push_back(value);
    if (end == std::string::npos)
      return true;
    start = end + 1;
  }
}

bool ParseDatePart(const std::string& text, const std::string& format, char sep, TDateTime& out) {
  std::vector<int> parts;
  if (!SplitNumbers(text, sep, parts) || parts.size() != 3)
    return false;
  // The order of year, month and day follows the format.
  std::string order;
  // The first appearance of each letter counts: "dd.mm.yyyy" gives "dmy", so the parts 1, 2, 2023
  // become day 1, month 2, year 2023.
  for (char c : format) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((l == 'y' || l == 'm' || l == 'd') && order.find(l) == std::string::npos)
      order += l;
  }
  // A format that lacks one of the three letters, the empty one included, reads as year, month,
  // day. FormatIsYearFirst must keep the same rule.
  if (order.size() != 3)
    order = "ymd";
  int y = 0, m = 0, d = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    (order[i] == 'y' ? y : order[i] == 'm' ? m : d) = parts[i];
  }
  return TryEncodeDate(y, m, d, out);
}

bool ParseTimePart(const std::string& text, char sep, TDateTime& out) {
  std::vector<int> parts;
  if (!SplitNumbers(text, sep, parts) || parts.size() < 2 || parts.size() > 3)
    return false;
  // Milliseconds are passed as 0 because ConvertStrToDateTime has already cut the fraction off and
  // adds it back itself.
  return TryEncodeTime(parts[0], parts[1], parts.size() == 3 ? parts[2] : 0, 0, out);
}

bool ParseWithFormats(const std::string& raw, const std::string& date_format, char date_sep,
                      char time_sep, TDateTime& out) {
  const std::string text = TrimBlanks(raw);
  std::size_t split = text.find(' ');
  if (split == std::string::npos) {
    const std::size_t t = text.find('T');
    // The digit before the 'T' marks it as the joint of "2024-03-01T18:00:00" rather than a letter
    // of some word.
    if (t != std::string::npos && t > 0 && std::isdigit(static_cast<unsigned char>(text[t - 1]))) {
      split = t;
    }
  }
  TDateTime date = 0;
  TDateTime time = 0;
  if (split != std::string::npos) {
    if (!ParseDatePart(text.substr(0, split), date_format, date_sep, date))
      return false;
    if (!ParseTimePart(TrimBlanks(text.substr(split + 1)), time_sep, time))
      return false;
    // Before day zero the time counts away from zero: day -1 at 06:00 is -1.25, not -0.75.
    out = date < 0 ? date - time : date + time;
    return true;
  }
  // A failed date reading falls through to the time reading, which matters when both use the same
  // separator.
  if (text.find(date_sep) != std::string::npos &&
      ParseDatePart(text, date_format, date_sep, date)) {
    out = date;
    return true;
  }
  if (ParseTimePart(text, time_sep, time)) {
    out = time;
    return true;
  }
  return false;
}

// std::from_chars ignores the locale, so the decimal sign is '.' everywhere. Trailing characters
// raise as well, which is how "12:30" fails.
double StrToFloatOrRaise(const std::string& text) {
  const std::string t = TrimBlanks(text);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
    throw EConvertError("'" + text + "' is not a valid floating point value");
  }
  return value;
}

std::int64_t StrToInt64OrRaise(const std::string& text) {
  const std::string t = TrimBlanks(text);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

bool FormatIsYearFirst(const std::string& format) {
  char order[3] = {0, 0, 0};
  int found = 0;
  for (char c : format) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Checking two slots is enough: the third is written last, and found < 3 then stops further
    // letters.
    if ((l == 'y' || l == 'm' || l == 'd') && found < 3 && order[0] != l && order[1] != l)
      order[found++] = l;
  }
  // Fewer than three letters count as year first, matching the "ymd" fallback of ParseDatePart.
  return found != 3 || (order[0] == 'y' && order[1] == 'm' && order[2] == 'd');
}

bool ReadIsoDate(std::string_view text, char separator, TDateTime& out) {
  if (text.size() != 10 || text[4] != separator || text[7] != separator)
    return false;
  // Every digit is checked before any is used; a fixed loop the compiler lays out flat.
  constexpr std::size_t kDigitAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};
  unsigned digits[8];
  bool bad = false;
  for (std::size_t k = 0; k < 8; ++k) {
    // The subtraction is unsigned, so a character below '0' wraps to a huge number and the single
    // test against 9 catches both sides.
    digits[k] = static_cast<unsigned char>(text[kDigitAt[k]]) - unsigned{'0'};
    bad |= digits[k] > 9;
  }
  if (bad)
    return false;
  const unsigned year = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
  return TryEncodeDate(static_cast<int>(year), static_cast<int>(digits[4] * 10 + digits[5]),
                       static_cast<int>(digits[6] * 10 + digits[7]), out);
}

TDateTime ConvertStrToDateTime(TFieldType data_type, const std::string& text,
                               const std::string& date_format, char date_separator,
                               const std::string& /*time_format*/, char time_separator,
                               bool numeric_dates, int& fraction) {
  // Set before the quick return, so the caller's variable is defined on that path too.
  fraction = 0;
  TDateTime iso = 0;
  // A refusal here is not final: an impossible day or another part order goes on to the general
  // reading below.
  if (data_type == ftDate && ReadIsoDate(text, date_separator, iso) &&
      FormatIsYearFirst(date_format))
    return iso;
  int separators = 0;
  std::size_t last_sep = std::string::npos;
  // Scanning backwards makes the first hit the rightmost separator. Index 0 is left out, so the
  // sign of "-5" is not counted and the text stays an integer.
  for (std::size_t i = text.size(); i-- > 1;) {
    const char c = text[i];
    if (c == ',' || c == '-' || c == '.' || c == '/' || c == ':') {
      if (last_sep == std::string::npos)
        last_sep = i;
      ++separators;
    }
  }
  TDateTime result = 0;
  if (separators >= 2) {
    std::string rest = text;
    // A '.' that separates the parts of a date ("01.02.2023") is no fraction.
    const bool dotted_date = date_separator == '.' && text.find(time_separator) > last_sep;
    // With '.' as date separator, "01.02.2023 10:20:30.5" still has a fraction, because its first
    // ':' stands before the last '.'.
    if (text[last_sep] == '.' && !dotted_date) {
      std::size_t end = last_sep + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
      std::string digits = text.substr(last_sep + 1, std::min<std::size_t>(end - last_sep - 1, 3));
      if (!digits.empty())
        fraction = ToIntOr(digits, 0);
      // Every fraction digit goes, not only the first three: "...:05.123456" still parses.
      rest = text.substr(0, last_sep) + text.substr(end);
      if (data_type != ftSQLTimeStamp && !digits.empty()) {
        // As milliseconds: ".5" is half a second.
        digits.resize(3, '0');
        fraction = ToIntOr(digits, 0);
      }
    }
    if (!ParseWithFormats(rest, date_format, date_separator, time_separator, result)) {
      return 0;
    }
    // For ftSQLTimeStamp the fraction reaches the caller through the parameter alone; the other
    // types get it added, away from zero, as milliseconds.
    if (fraction != 0 && data_type != ftSQLTimeStamp) {
      const double ms = static_cast<double>(fraction) / kMSecsPerDay;
      result = result < 0 ? result - ms : result + ms;
    }
  } else if (separators == 1) {
    const double value = StrToFloatOrRaise(text);
    // Julian day 2415018.5 is 1899-12-30 00:00, the date-time zero.
    result = numeric_dates ? value - 2415018.5 : value;
  } else {
    // "0" becomes 1970-01-01 with numeric_dates; without it "3" is simply day 3.
    const std::int64_t value = StrToInt64OrRaise(text);
    result = numeric_dates ? UnixToDateTime(value) : static_cast<double>(value);
  }
  if (data_type == ftDate)
    return std::trunc(result);
  // The absolute value turns -1.25 into 0.25, the 06:00 that it stands for.
  if (data_type == ftTime)
    return std::fabs(result - std::trunc(result));
  return result;
}

}  // namespace xb
