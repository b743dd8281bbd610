#pragma once

// Date and time values of the system: TDateTime is a double counting days since
// 1899-12-30 00:00 plus the fraction of the day. For negative values the whole
// part is the day and the absolute fraction the time of day (-1.25 is
// 1899-12-29 06:00), so arithmetic on negative date-times goes through the
// encode/decode functions here, never plain addition.
//
// Also here: Julian dates, the millisecond time stamp counted from 0001-01-01
// (day 1), the Julian-day-plus-milliseconds pair of FoxPro date-times, Unix
// time, and "yyyy-mm-dd hh:mm:ss" texts. All functions are pure and thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace xb {

using TDateTime = double;

// Days from 0001-01-01 (day 1) to 1899-12-30.
inline constexpr std::int32_t kDateDelta = 693594;
inline constexpr std::int32_t kMSecsPerDay = 86400000;
// Julian day number of 1899-12-30.
inline constexpr std::int32_t kJulianDayOfDateTimeZero = 2415019;

// The platform time stamp: Date counts days with 0001-01-01 as day 1, Time the
// milliseconds since midnight.
struct TTimeStamp {
  std::int32_t Time;  // milliseconds since midnight, 0..86399999
  std::int32_t Date;  // days since 0000-12-31 (0001-01-01 is 1)
};

bool IsLeapYear(int year);
// Days of `month` in `year`; requires 1 <= month <= 12.
int DaysInMonth(int year, int month);
// Whether year-month-day is a day of the calendar in the years 1 to 9999.
bool IsCalendarDate(int year, int month, int day);

// Calendar date -> TDateTime at 00:00. TryEncodeDate returns false for a date
// outside 0001-01-01..9999-12-31 or not in the calendar; EncodeDate raises
// EConvertError ("Invalid argument to date encode").
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);

// Time of day -> fraction of a day. Hour 0..23, minute and second 0..59,
// msec 0..999; otherwise false / EConvertError ("Invalid argument to time encode").
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// Date plus time of day, correct for dates before 1899-12-30 as well.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// TDateTime -> parts. The time is rounded to the nearest millisecond first (a
// value that rounds to midnight belongs to the next day). DecodeDate raises
// EConvertError for a value outside the years 1..9999.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// Whole-day part and time-of-day part (both >= 0 for the time).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Julian day number of a proleptic Gregorian calendar date, and back (integer
// algorithms; valid for any date from year 1).
std::int64_t DateToJulianDayNumber(int year, int month, int day);
void JulianDayNumberToDate(std::int64_t jdn, int& year, int& month, int& day);

// Julian date of the calendar date of `value`: its Julian day number minus 0.5.
// The time of day is dropped (1899-12-30 15:00 gives 2415018.5).
double DateTimeToJulianDate(TDateTime value);
// The calendar date whose Julian day number is the whole part of julian + 0.5,
// at 00:00 (no time of day is carried). Raises EConvertError carrying the value
// when that date is outside the years 1..9999 (or the value is not finite).
TDateTime JulianDateToDateTime(double julian);
bool TryJulianDateToDateTime(double julian, TDateTime& result);

// TDateTime <-> platform time stamp. The time is rounded to the nearest
// millisecond. TimeStampToDateTime requires 0 <= Time < kMSecsPerDay.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Time stamp <-> milliseconds since 0000-12-31 00:00 (Date * 86400000 + Time).
double TimeStampToMSecs(const TTimeStamp& stamp);
// The milliseconds are truncated toward zero to a whole number first.
TTimeStamp MSecsToTimeStamp(double msecs);

// The millisecond time stamp used by dBase 7 timestamp fields (without their
// byte order and without their "0 means empty" rule): M = 86400000 is
// 0001-01-01 00:00:00.000, and 1899-12-30 is 693594 * 86400000.
double DateTimeToBDETimeStamp(TDateTime value);
TDateTime BDETimeStampToDateTime(double msecs);

// FoxPro date-time pair: Julian day number of the date and milliseconds since
// midnight. Day 0 means no date (date-time 0 plus the time). Reading keeps the
// milliseconds as stored (many writers store whole seconds less 1 ms, 13:35:38.999 for
// 13:35:39; showing such a time to the second is the reader's rounding to make), so a
// value read and written back is the same value.
void DateTimeToFoxDateTime(TDateTime value, std::int32_t& julian_day, std::int32_t& msecs);
TDateTime FoxDateTimeToDateTime(std::int32_t julian_day, std::int32_t msecs);

// Unix time (seconds since 1970-01-01 00:00:00) both ways; DateTimeToUnix
// rounds to the nearest second.
TDateTime UnixToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnix(TDateTime value);

// Texts. Dates are "yyyy-mm-dd", times "hh:mm[:ss[.zzz]]" and date-times
// "yyyy-mm-dd hh:mm:ss[.zzz]", with the given separators. Month, day, hour,
// minute and second take one or two digits, the year one to four; fraction
// digits past the third are dropped. Surrounding blanks are ignored. StrToDateTime
// also accepts a date alone. Bad text raises EConvertError with the message
// "'<text>' is not a valid date" (time: "... valid time", date-time:
// "... valid date and time").
bool TryStrToDate(std::string_view text, TDateTime& result, char date_separator = '-');
bool TryStrToTime(std::string_view text, TDateTime& result, char time_separator = ':');
bool TryStrToDateTime(std::string_view text, TDateTime& result, char date_separator = '-',
                      char time_separator = ':');
TDateTime StrToDate(std::string_view text, char date_separator = '-');
TDateTime StrToTime(std::string_view text, char time_separator = ':');
TDateTime StrToDateTime(std::string_view text, char date_separator = '-',
                        char time_separator = ':');

// "yyyy-mm-dd", "hh:mm:ss" and "yyyy-mm-dd hh:mm:ss"; the date-time text gets
// ".zzz" when the milliseconds are not zero.
std::string DateToStr(TDateTime value, char date_separator = '-');
std::string TimeToStr(TDateTime value, char time_separator = ':');
std::string DateTimeToStr(TDateTime value, char date_separator = '-', char time_separator = ':');

}  // namespace xb
