/*
 * Converts between date-time values, calendar parts, time stamps, Julian days, Unix seconds and
 * text. A date-time is a count of days from 1899-12-30 with the time of day as its fraction; most
 * conversions first split it into a whole day count and rounded milliseconds, work in integers,
 * and compose it again at the end. Calendar arithmetic goes through the Julian day number in both
 * directions. The Try functions report bad input by returning false and leave the result
 * untouched, and their counterparts raise EConvertError instead.
 */
#include "contract/datetime.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "contract/errors.h"

namespace xb {
namespace {

// Julian day number of 0000-12-31, the day before time stamp day 1.
constexpr std::int64_t kJulianDayOfTimeStampZero = 1721425;
// TTimeStamp.Date of 0001-01-01 and of 9999-12-31.
constexpr std::int64_t kMinDate = 1;
constexpr std::int64_t kMaxDate = 3652059;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kUnixDateDelta = 25569;

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 86400 is 0, but the
// second before an epoch belongs to day -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// For a positive divisor the result lies in 0..b-1, so it can serve as a time of day: FloorMod(-1,
// 86400) is 86399.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  return a - FloorDiv(a, b) * b;
}

// Day count (TTimeStamp.Date) and milliseconds of a date-time, the time rounded
// to the nearest millisecond with the carry into the next day. The date is
// range-checked only against what a time stamp can hold.
void SplitDateTime(TDateTime value, std::int64_t& date, std::int64_t& msecs) {
  // Beyond this a day count no longer fits a time stamp's 32-bit Date.
  constexpr double kLimit = 2.0e9;
  // Must come before the integer casts, since converting a NaN or an oversized double to an
  // integer is undefined.
  if (!std::isfinite(value) || std::fabs(value) > kLimit) {
    throw EConvertError("Invalid date-time value");
  }
  double whole = std::trunc(value);
  date = kDateDelta + static_cast<std::int64_t>(whole);
  if (whole == value) {
    // A plain date, as every date field is: no time to round.
    msecs = 0;
    return;
  }
  // Day and time are taken apart by magnitude: -1.25 has whole part -1 and fraction 0.25, which is
  // 1899-12-29 06:00.
  double fraction = std::fabs(value - whole);
  msecs = std::llround(fraction * kMSecsPerDay);
  // A time within half a millisecond of midnight rounds up to a full day, so it becomes 0 of the
  // next day. This keeps msecs below kMSecsPerDay, which DecodeTime and the time stamps rely on.
  if (msecs >= kMSecsPerDay) {
    msecs -= kMSecsPerDay;
    ++date;
  }
}

// Reverses SplitDateTime; msecs must already lie within one day, which callers ensure by a check
// or by FloorMod.
TDateTime ComposeDateTime(std::int64_t date, std::int64_t msecs) {
  double days = static_cast<double>(date - kDateDelta);
  double fraction = static_cast<double>(msecs) / kMSecsPerDay;
  // Before 1899-12-30 the time of day counts away from zero.
  return days >= 0 ? days + fraction : days - fraction;
}

void DateToCalendar(std::int64_t date, int& year, int& month, int& day) {
  // SplitDateTime admits day counts far outside the calendar, so the years 1..9999 are enforced
  // here, before any output is written.
  if (date < kMinDate || date > kMaxDate) {
    throw EConvertError("Invalid argument to date decode");
  }
  JulianDayNumberToDate(date + kJulianDayOfTimeStampZero, year, month, day);
}

// ---- text parsing ----------------------------------------------------------

class Scanner {
 public:
  // Keeps a view, not a copy, so the scanned text must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  // Reads min..max decimal digits.
  bool Number(int min_digits, int max_digits, int& value) {
    // Stops at max_digits and leaves further digits unread: in "2024-03-011" the day is 01 and the
    // last "1" makes the caller's AtEnd test fail. Digits read before a failure are not given
    // back.
    int digits = 0;
    value = 0;
    while (pos_ < text_.size() && digits < max_digits && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    return digits >= min_digits;
  }

  bool Char(char c) {
    // Moves on only when the character matches, so ScanTime can also use it to ask whether an
    // optional part follows.
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Blanks() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') {
      ++pos_;
    }
    return pos_ > start;
  }

  // Fraction digits of a second: any number, taken to the millisecond (extra
  // digits are cut off).
  bool Milliseconds(int& msecs) {
    int digits = 0;
    msecs = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Later digits are passed over without being added, so "123456" gives 123 and a long
      // fraction cannot overflow msecs.
      if (digits < 3) {
        msecs = msecs * 10 + (text_[pos_] - '0');
      }
      ++pos_;
      ++digits;
    }
    // Short fractions are scaled up: "5" becomes 500.
    for (int i = digits; i < 3; ++i) {
      msecs *= 10;
    }
    return digits > 0;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Checks shape, not range; month 13 passes here and is refused by TryEncodeDate. A short year is
// taken literally, so "24" is the year 24.
bool ScanDate(Scanner& scanner, char separator, int& year, int& month, int& day) {
  return scanner.Number(1, 4, year) && scanner.Char(separator) && scanner.Number(1, 2, month) &&
         scanner.Char(separator) && scanner.Number(1, 2, day);
}

bool ScanTime(Scanner& scanner, char separator, int& hour, int& minute, int& second, int& msecs) {
  second = 0;
  msecs = 0;
  if (!scanner.Number(1, 2, hour) || !scanner.Char(separator) || !scanner.Number(1, 2, minute)) {
    return false;
  }
  // Seconds are optional, and a fraction is accepted only after them: "12:30" is complete, while
  // "12:30.5" leaves ".5" unread and fails at the caller's AtEnd.
  if (scanner.Char(separator)) {
    if (!scanner.Number(1, 2, second)) {
      return false;
    }
    // The '.' is consumed before the digits are asked for, so "12:30:05." is an error rather than
    // a time with a leftover dot.
    if (scanner.Char('.') && !scanner.Milliseconds(msecs)) {
      return false;
    }
  }
  return true;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

bool IsLeapYear(int year) {
  // Century years need division by 400: 2000 is a leap year, 1900 is not.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) {
    throw EConvertError("Invalid month");
  }
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The month test must precede DaysInMonth, which raises for a month outside 1..12; with this order
// the function just returns false.
bool IsCalendarDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (!IsCalendarDate(year, month, day)) {
    return false;
  }
  // For 1970-01-01 the Julian day number is 2440588; less 1721425 that is time stamp day 719163,
  // and less kDateDelta it is day 25569, the value of kUnixDateDelta.
  result = static_cast<double>(DateToJulianDayNumber(year, month, day) - kJulianDayOfTimeStampZero -
                               kDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  // Neither 24:00:00 nor second 60 is accepted, so the result stays below one full day.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // The 60LL makes the whole sum 64-bit. 18:00 comes to 64800000 ms, which is 0.75 of a day.
  std::int64_t msecs = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  result = static_cast<double>(msecs) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, msec, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result) {
  TDateTime date = 0;
  TDateTime time = 0;
  // Both halves go into locals first, so a valid date with a bad time leaves result unchanged.
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) {
    return false;
  }
  result = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime result = 0;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, msec, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

// Uses the rounded split, so a value less than half a millisecond before midnight decodes as the
// next day, in step with the 00:00 that DecodeTime gives.
void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  std::int64_t date = 0;
  std::int64_t msecs = 0;
  SplitDateTime(value, date, msecs);
  DateToCalendar(date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  std::int64_t date = 0;
  std::int64_t msecs = 0;
  SplitDateTime(value, date, msecs);
  msec = static_cast<int>(msecs % 1000);
  second = static_cast<int>(msecs / 1000 % 60);
  minute = static_cast<int>(msecs / 60000 % 60);
  // Needs no remainder, because SplitDateTime keeps msecs below one day; the hour is at most 23.
  hour = static_cast<int>(msecs / 3600000);
}

// Both calls split the same value, so a carry past midnight shows in the date and the time
// together. DecodeDate goes first and raises outside the calendar before any output is set.
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
}

TDateTime DateOf(TDateTime value) {
  std::int64_t date = 0;
  std::int64_t msecs = 0;
  SplitDateTime(value, date, msecs);
  // Goes through the split instead of plain truncation so that DateOf and TimeOf agree on a value
  // that rounds up to midnight.
  return ComposeDateTime(date, 0);
}

TDateTime TimeOf(TDateTime value) {
  std::int64_t date = 0;
  std::int64_t msecs = 0;
  SplitDateTime(value, date, msecs);
  // Never negative, also for days before 1899-12-30: -1.25 gives 0.25.
  return static_cast<double>(msecs) / kMSecsPerDay;
}

std::int64_t DateToJulianDayNumber(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last: a is 1 for January and February,
  // moving them to the year before as months 10 and 11.
  std::int64_t a = (14 - month) / 12;
  // The 4800 keeps the year positive for calendar dates, so the integer divisions below round
  // down.
  std::int64_t y = year + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April, 61 for May. The three year terms apply the Gregorian leap rule.
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void JulianDayNumberToDate(std::int64_t jdn, int& year, int& month, int& day) {
  // Reverses the March-based count, peeling off centuries (b), years (d) and months (m). For
  // 2440588, a is 2472632, b is 67, d is 69 and m is 10, which gives 1970-01-01. Assumes a is not
  // negative, or the divisions would round the wrong way.
  std::int64_t a = jdn + 32044;
  std::int64_t b = (4 * a + 3) / 146097;
  std::int64_t c = a - (146097 * b) / 4;
  std::int64_t d = (4 * c + 3) / 1461;
  std::int64_t e = c - (1461 * d) / 4;
  std::int64_t m = (5 * e + 2) / 153;
  day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<int>(m + 3 - 12 * (m / 10));
  year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

double DateTimeToJulianDate(TDateTime value) {
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(value, year, month, day);
  // Julian dates change at noon, so midnight lies half a day before the day number: 1899-12-30
  // gives 2415018.5. The time of day is dropped.
  return static_cast<double>(DateToJulianDayNumber(year, month, day)) - 0.5;
}

bool TryJulianDateToDateTime(double julian, TDateTime& result) {
  // The half day moves the change from noon to midnight, and 32044 makes the number non-negative,
  // so the cast below rounds down: 2415018.5 becomes 2447063 and then day 2415019.
  double shifted = julian + 32044.5;
  // Keeps the integer algorithm clear of overflow; such values are far outside
  // the calendar anyway.
  if (!std::isfinite(julian) || shifted < 0 || shifted > 1.0e12) {
    return false;
  }
  auto jdn = static_cast<std::int64_t>(shifted) - 32044;
  int year = 0;
  int month = 0;
  int day = 0;
  JulianDayNumberToDate(jdn, year, month, day);
  // Refuses years outside 1..9999; the time of day in the Julian date does not reach the result.
  return TryEncodeDate(year, month, day, result);
}

TDateTime JulianDateToDateTime(double julian) {
  TDateTime result = 0;
  if (!TryJulianDateToDateTime(julian, result)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", julian);
    throw EConvertError(std::string("Julian date ") + text +
                        " cannot be represented as a date-time");
  }
  return result;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  std::int64_t date = 0;
  std::int64_t msecs = 0;
  SplitDateTime(value, date, msecs);
  // Both casts fit: the split limits the day count to the 32-bit range and the milliseconds to one
  // day.
  return TTimeStamp{static_cast<std::int32_t>(msecs), static_cast<std::int32_t>(date)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Time < 0 || stamp.Time >= kMSecsPerDay) {
    throw EConvertError("Invalid time stamp");
  }
  return ComposeDateTime(stamp.Date, stamp.Time);
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  // Widened to 64 bits before multiplying, because a present-day day count times the milliseconds
  // of a day far exceeds 32 bits.
  return static_cast<double>(static_cast<std::int64_t>(stamp.Date) * kMSecsPerDay + stamp.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  constexpr double kLimit = 8.0e16;  // well inside int64, past any int32 day count
  if (!std::isfinite(msecs) || std::fabs(msecs) > kLimit) {
    throw EConvertError("Invalid time stamp");
  }
  auto whole = static_cast<std::int64_t>(std::trunc(msecs));
  // Rounding down keeps Time non-negative, as TimeStampToDateTime demands: -1 ms becomes day -1
  // with Time 86399999.
  std::int64_t date = FloorDiv(whole, kMSecsPerDay);
  if (date < std::numeric_limits<std::int32_t>::min() ||
      date > std::numeric_limits<std::int32_t>::max()) {
    throw EConvertError("Invalid time stamp");
  }
  return TTimeStamp{static_cast<std::int32_t>(FloorMod(whole, kMSecsPerDay)),
                    static_cast<std::int32_t>(date)};
}

// The count starts one day before 0001-01-01, so midnight of that date gives 86400000.
double DateTimeToBDETimeStamp(TDateTime value) {
  return TimeStampToMSecs(DateTimeToTimeStamp(value));
}

TDateTime BDETimeStampToDateTime(double msecs) {
  return TimeStampToDateTime(MSecsToTimeStamp(msecs));
}

void DateTimeToFoxDateTime(TDateTime value, std::int32_t& julian_day, std::int32_t& msecs) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Stores the integer day number, without the half day of DateTimeToJulianDate: 1899-12-30 gives
  // 2415019.
  julian_day = static_cast<std::int32_t>(stamp.Date + kJulianDayOfTimeStampZero);
  msecs = stamp.Time;
}

TDateTime FoxDateTimeToDateTime(std::int32_t julian_day, std::int32_t msecs) {
  std::int64_t date = kDateDelta;
  // Day 0 skips the calendar check and keeps 1899-12-30, so such a pair yields the time of day
  // alone.
  if (julian_day != 0) {
    // Same range rule as any Julian date: outside the years 1..9999 it fails.
    date = static_cast<std::int64_t>(JulianDateToDateTime(julian_day - 0.5)) + kDateDelta;
  }
  // Milliseconds from a file may run past midnight (or below it): carry them.
  const std::int64_t total = msecs;
  // 86401000 ms become the next day at 00:00:01, and -1000 ms the previous day at 23:59:59.
  date += FloorDiv(total, kMSecsPerDay);
  return ComposeDateTime(date, FloorMod(total, kMSecsPerDay));
}

TDateTime UnixToDateTime(std::int64_t seconds) {
  // Rounding down places -1 on 1969-12-31 with 86399 seconds left, that is 23:59:59. No time zone
  // is applied.
  std::int64_t date = kDateDelta + kUnixDateDelta + FloorDiv(seconds, 86400);
  return ComposeDateTime(date, FloorMod(seconds, 86400) * 1000);
}

std::int64_t DateTimeToUnix(TDateTime value) {
  std::int64_t date = 0;
  std::int64_t msecs = 0;
  SplitDateTime(value, date, msecs);
  std::int64_t total = (date - kDateDelta - kUnixDateDelta) * kMSecsPerDay + msecs;
  // Adding 500 before the floor rounds to the nearest second, halves upwards: 500 ms give 1 and
  // -500 ms give 0.
  return FloorDiv(total + 500, 1000);
}

bool TryStrToDate(std::string_view text, TDateTime& result, char date_separator) {
  Scanner scanner(TrimBlanks(text));
  int year = 0;
  int month = 0;
  int day = 0;
  // AtEnd refuses trailing text, and the encoding comes last so that result changes only on
  // success. The order is fixed as year, month, day.
  return ScanDate(scanner, date_separator, year, month, day) && scanner.AtEnd() &&
         TryEncodeDate(year, month, day, result);
}

bool TryStrToTime(std::string_view text, TDateTime& result, char time_separator) {
  Scanner scanner(TrimBlanks(text));
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msecs = 0;
  return ScanTime(scanner, time_separator, hour, minute, second, msecs) && scanner.AtEnd() &&
         TryEncodeTime(hour, minute, second, msecs, result);
}

bool TryStrToDateTime(std::string_view text, TDateTime& result, char date_separator,
                      char time_separator) {
  Scanner scanner(TrimBlanks(text));
  int year = 0;
  int month = 0;
  int day = 0;
  if (!ScanDate(scanner, date_separator, year, month, day)) {
    return false;
  }
  // A date without a time is accepted as midnight; trailing blanks were trimmed above and do not
  // ask for a time.
  if (scanner.AtEnd()) {
    return TryEncodeDate(year, month, day, result);
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msecs = 0;
  // At least one space must stand between date and time, so a 'T' in that place is refused.
  return scanner.Blanks() && ScanTime(scanner, time_separator, hour, minute, second, msecs) &&
         scanner.AtEnd() &&
         TryEncodeDateTime(year, month, day, hour, minute, second, msecs, result);
}

TDateTime StrToDate(std::string_view text, char date_separator) {
  TDateTime result = 0;
  if (!TryStrToDate(text, result, date_separator)) {
    throw EConvertError(Quoted(text) + " is not a valid date");
  }
  return result;
}

TDateTime StrToTime(std::string_view text, char time_separator) {
  TDateTime result = 0;
  if (!TryStrToTime(text, result, time_separator)) {
    throw EConvertError(Quoted(text) + " is not a valid time");
  }
  return result;
}

// The message quotes the text as passed in, before trimming, so stray blanks stay visible.
TDateTime StrToDateTime(std::string_view text, char date_separator, char time_separator) {
  TDateTime result = 0;
  if (!TryStrToDateTime(text, result, date_separator, time_separator)) {
    throw EConvertError(Quoted(text) + " is not a valid date and time");
  }
  return result;
}

namespace {

// `width` decimal digits of 0 <= value < 10^width, zero-padded.
void PutTwoDigits(char* out, int value) {
  // Writes exactly two characters and no terminator: 7 gives "07". A value above 99 would put a
  // non-digit in the first place.
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string DateToStr(TDateTime value, char date_separator) {
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(value, year, month, day);
  if (year >= 0 && year <= 9999) {
    // Every date cell of a result passes here; digits by hand, not through printf.
    char text[10];
    // 2024 is written as 20 and 24 into positions 0 to 3; the separators take positions 4 and 7.
    PutTwoDigits(text, year / 100);
    PutTwoDigits(text + 2, year % 100);
    text[4] = date_separator;
    PutTwoDigits(text + 5, month);
    text[7] = date_separator;
    PutTwoDigits(text + 8, day);
    // The length is passed explicitly because the buffer has no terminating zero.
    return std::string(text, sizeof text);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", year, date_separator, month, date_separator,
                day);
  return text;
}

// Milliseconds are cut, not rounded into the seconds: 12:00:00.900 reads "12:00:00". DateTimeToStr
// adds them itself.
std::string TimeToStr(TDateTime value, char time_separator) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  DecodeTime(value, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", hour, time_separator, minute, time_separator,
                second);
  return text;
}

std::string DateTimeToStr(TDateTime value, char date_separator, char time_separator) {
  std::string text = DateToStr(value, date_separator) + " " + TimeToStr(value, time_separator);
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  DecodeTime(value, hour, minute, second, msec);
  // Whole seconds get no fraction, so the text has two lengths. TryStrToDateTime reads both back,
  // given the same separators.
  if (msec != 0) {
    char fraction[8];
    // The zero padding keeps the scale: 5 ms is ".005", which the scanner reads as 5, whereas ".5"
    // would read as 500.
    std::snprintf(fraction, sizeof fraction, ".%03d", msec);
    text += fraction;
  }
  return text;
}

}  // namespace xb
