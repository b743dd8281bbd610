/*
 * Checks the date-time conversions declared in contract/datetime.h with literal day numbers, texts
 * and error messages, and by converting values there and back. Many tests walk a local table of
 * cases, with a trace naming the current one so that a failure can be tied to its input. Exact
 * double comparison is used where both sides should come out bit for bit equal; elsewhere values
 * are compared as formatted text, which is exact to the millisecond. The tests share no state and
 * may run in any order.
 */
#include "contract/datetime.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

// Comparing through this text hides differences far below a millisecond, which a double may pick
// up in a conversion. Milliseconds appear only when they are not zero, so an expected text without
// them also asserts that they are zero.
std::string Show(TDateTime value) {
  return DateTimeToStr(value);
}

TEST(DateTimeTest, EncodeDecodeRoundTripsEveryFewDaysOfTheCalendar) {
  const TDateTime first = EncodeDate(1, 1, 1);
  const TDateTime last = EncodeDate(9999, 12, 31);
  // Day 1 of the time stamp count is 0001-01-01, so its date-time is 1 - 693594 = -693593.
  EXPECT_EQ(first, -693593.0);
  EXPECT_EQ(last, 2958465.0);
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  // Whole days are exact in a double, so repeated addition does not drift. Steps of 37 from the
  // first day end ten days short of `last`, which is why both ends are checked separately above.
  for (TDateTime day = first; day <= last; day += 37) {
    int y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    // ASSERT stops at the first bad day; EXPECT could report nearly a hundred thousand failures.
    ASSERT_EQ(EncodeDate(y, m, d), day) << y << "-" << m << "-" << d;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    ASSERT_EQ(DateToStr(day), text);
  }
}

TEST(DateTimeTest, InvalidDatesAndTimesAreRejected) {
  struct Case {
    int y, m, d;
  };
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000, tested below,
  // has one. The other rows step just outside the year, month and day ranges.
  const Case bad[] = {{2023, 2, 29}, {1900, 2, 29}, {0, 1, 1},     {10000, 1, 1},
                      {2023, 13, 1}, {2023, 0, 1},  {2023, 4, 31}, {2023, 1, 0}};
  for (const Case& c : bad) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    // An arbitrary marker: a failed Try call must leave the caller's result untouched.
    TDateTime result = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, result));
    EXPECT_EQ(result, 123);
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
  }
  TDateTime leap = 0;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, leap));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  int y = 0, m = 0, d = 0;
  EXPECT_THROW(DecodeDate(NAN, y, m, d), EConvertError);
  // One day before 0001-01-01 would fall in year 0, outside the supported calendar.
  EXPECT_THROW(DecodeDate(EncodeDate(1, 1, 1) - 1, y, m, d), EConvertError);
}

TEST(DateTimeTest, DatesBeforeTheEpochKeepTheirTimeOfDay) {
  // The time of day counts away from zero for negative date-times.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // The whole part -1 selects 1899-12-29 and the absolute fraction 0.25 gives 06:00. For -0.25 the
  // whole part is 0, so it shows the same moment as +0.25.
  EXPECT_EQ(Show(-1.25), "1899-12-29 06:00:00");
  EXPECT_EQ(Show(-0.25), "1899-12-30 06:00:00");
  EXPECT_EQ(Show(EncodeDateTime(1066, 10, 14, 9, 30, 15, 250)), "1066-10-14 09:30:15.250");
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
}

TEST(DateTimeTest, TimeRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  // 1e-10 of a day is about 8.6 microseconds, so the time rounds up to a full 86400000 ms. That
  // must become 00:00 of the following day, not an hour of 24.
  EXPECT_EQ(Show(1.0 - 1e-10), "1899-12-31 00:00:00");
  EXPECT_EQ(Show(EncodeTime(23, 59, 59, 999)), "1899-12-30 23:59:59.999");
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(EncodeDateTime(2021, 3, 4, 5, 6, 7, 8), h, n, s, ms);
  EXPECT_EQ((std::vector<int>{h, n, s, ms}), (std::vector<int>{5, 6, 7, 8}));
}

TEST(DateTimeTest, JulianDateOfTheCalendarDateDropsTheTime) {
  struct Case {
    TDateTime value;
    double julian;
  };
  const Case cases[] = {
      {EncodeDate(1899, 12, 30), 2415018.5},
      {EncodeDateTime(1899, 12, 30, 15, 0, 0, 0), 2415018.5},
      {EncodeDateTime(2000, 1, 1, 15, 30, 0, 0), 2451544.5},
      {EncodeDate(1, 1, 1), 1721425.5},
      {EncodeDate(1582, 10, 15), 2299160.5},
      {EncodeDate(9999, 12, 31), 5373483.5},
      {EncodeDateTime(1850, 1, 1, 18, 0, 0, 0), 2396758.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.value));
    EXPECT_EQ(DateTimeToJulianDate(c.value), c.julian);
    // The Julian date carries no time, so only the day of the original value can come back.
    EXPECT_EQ(JulianDateToDateTime(c.julian), DateOf(c.value));
  }
}

TEST(DateTimeTest, JulianDateReadsTheDayOfItsWholePart) {
  struct Case {
    double julian;
    const char* date;
  };
  // Half a day is added before the whole part is taken: 2451545.49 becomes 2451545.99, still day
  // 2451545, whereas 2451544.4 becomes 2451544.9 and so falls on the day before.
  const Case cases[] = {{2451545.0, "2000-01-01 00:00:00"},  {2451544.5, "2000-01-01 00:00:00"},
                        {2451545.49, "2000-01-01 00:00:00"}, {2451544.4, "1999-12-31 00:00:00"},
                        {2415018.5, "1899-12-30 00:00:00"},  {1721425.5, "0001-01-01 00:00:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.julian);
    EXPECT_EQ(Show(JulianDateToDateTime(c.julian)), c.date);
  }
}

TEST(DateTimeTest, JulianDateOutsideTheCalendarFailsWithItsValue) {
  // The first two values are one day before 0001-01-01 and one day after 9999-12-31. 1.0e20 is
  // beyond the range of a 64-bit integer, and NAN and INFINITY have no whole part at all.
  const double bad[] = {1721424.5, 5373484.5, 0.0, -1.0e9, 1.0e20, NAN, INFINITY};
  for (double julian : bad) {
    SCOPED_TRACE(julian);
    TDateTime result = 7;
    EXPECT_FALSE(TryJulianDateToDateTime(julian, result));
    EXPECT_EQ(result, 7);
  }
  try {
    JulianDateToDateTime(1721424.5);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "Julian date 1721424.5 cannot be represented as a date-time");
  }
}

TEST(DateTimeTest, MillisecondTimeStampCountsFromDayOne) {
  EXPECT_EQ(BDETimeStampToDateTime(86400000.0), EncodeDate(1, 1, 1));
  EXPECT_EQ(DateTimeToBDETimeStamp(EncodeDate(1, 1, 1)), 86400000.0);
  // 2000-01-01 is date-time 36526, so its stamp day is 693594 + 36526 = 730120; one second and 5
  // ms add 1005.
  EXPECT_EQ(DateTimeToBDETimeStamp(0.0), 693594.0 * 86400000.0);
  EXPECT_EQ(DateTimeToBDETimeStamp(EncodeDateTime(2000, 1, 1, 0, 0, 1, 5)),
            730120.0 * 86400000.0 + 1005.0);
  // Fractions of a millisecond in a stored stamp are cut, not rounded.
  EXPECT_EQ(Show(BDETimeStampToDateTime(730120.0 * 86400000.0 + 1005.9)),
            "2000-01-01 00:00:01.005");

  // Covers both ends of the calendar and both signs of the date-time, since the time fraction of a
  // negative value counts the other way.
  const TDateTime values[] = {
      EncodeDateTime(2000, 1, 1, 12, 0, 0, 123), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
      EncodeDateTime(1, 1, 1, 0, 0, 0, 1),       EncodeDateTime(1850, 6, 15, 6, 0, 0, 0),
      EncodeDateTime(1899, 12, 29, 23, 0, 0, 0), 0.0};
  for (TDateTime value : values) {
    SCOPED_TRACE(Show(value));
    double stamp = DateTimeToBDETimeStamp(value);
    // Even the largest stamp, about 3.2e14, is well below 2^53, so a double holds every whole
    // millisecond exactly and the equality checks on stamps are sound.
    EXPECT_EQ(stamp, std::floor(stamp));
    EXPECT_EQ(Show(BDETimeStampToDateTime(stamp)), Show(value));
    TTimeStamp parts = DateTimeToTimeStamp(value);
    EXPECT_EQ(TimeStampToMSecs(parts), stamp);
    // Exact equality is fair here: both sides pass through the same function, and the stamps they
    // start from should be identical.
    EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(stamp)), TimeStampToDateTime(parts));
  }
  EXPECT_THROW(BDETimeStampToDateTime(NAN), EConvertError);
  EXPECT_THROW(BDETimeStampToDateTime(1.0e300), EConvertError);
}

TEST(DateTimeTest, FoxPairIsJulianDayAndMillisecondsKeptBothWays) {
  std::int32_t day = 0;
  std::int32_t ms = 0;
  DateTimeToFoxDateTime(EncodeDateTime(2000, 1, 1, 12, 0, 0, 250), day, ms);
  EXPECT_EQ(day, 2451545);
  // Twelve hours are 43200000 ms, plus the 250 ms of the value.
  EXPECT_EQ(ms, 43200250);
  DateTimeToFoxDateTime(0.0, day, ms);
  EXPECT_EQ(day, 2415019);
  EXPECT_EQ(ms, 0);

  struct Case {
    std::int32_t day, ms;
    const char* text;
  };
  // In the second row 75865332 is 21 h (75600000) + 4 min (240000) + 25 s (25000) + 332 ms. A
  // count of 86400001 exceeds a day by 1 ms and so moves to the next date.
  const Case cases[] = {
      {2451545, 43200000, "2000-01-01 12:00:00"},
      {2459863, 75865332, "2022-10-10 21:04:25.332"},  // milliseconds are kept
      {2451545, 43201499, "2000-01-01 12:00:01.499"},
      {2451545, 86399999, "2000-01-01 23:59:59.999"},
      {2451545, 86400001, "2000-01-02 00:00:00.001"},  // carried past midnight
      {0, 1000, "1899-12-30 00:00:01"},                // no date: the time alone
      {2396759, 3600007, "1850-01-01 01:00:00.007"},   // before 1899-12-30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Show(FoxDateTimeToDateTime(c.day, c.ms)), c.text);
  }
  // Only day 0 stands for a missing date. Day 1 is a real Julian day number long before year 1, so
  // it must raise instead of being treated as empty.
  EXPECT_THROW(FoxDateTimeToDateTime(1, 0), EConvertError);
}

TEST(DateTimeTest, UnixTimeBothWays) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Includes both limits of a signed 32-bit count and negative seconds, where -1 must step back to
  // the last second of 1969. The last row is 25567 days before 1970 (25567 * 86400 = 2208988800).
  const Case cases[] = {{0, "1970-01-01 00:00:00"},
                        {86400, "1970-01-02 00:00:00"},
                        {-1, "1969-12-31 23:59:59"},
                        {2147483647, "2038-01-19 03:14:07"},
                        {-2147483648LL, "1901-12-13 20:45:52"},
                        {-2208988800LL, "1900-01-01 00:00:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Show(UnixToDateTime(c.seconds)), c.text);
    EXPECT_EQ(DateTimeToUnix(StrToDateTime(c.text)), c.seconds);
  }
  // Rounding goes to the nearest second, so 600 ms counts up to 1 and 400 ms down to 0.
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 600)), 1);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 400)), 0);
}

TEST(DateTimeTest, ParsesDateAndTimeTexts) {
  EXPECT_EQ(StrToDate("2023-07-04"), EncodeDate(2023, 7, 4));
  EXPECT_EQ(StrToDate(" 2023-7-4 "), EncodeDate(2023, 7, 4));
  EXPECT_EQ(StrToDate("2023/07/04", '/'), EncodeDate(2023, 7, 4));
  EXPECT_EQ(StrToTime("13:45:10"), EncodeTime(13, 45, 10, 0));
  EXPECT_EQ(StrToTime("13:45"), EncodeTime(13, 45, 0, 0));
  EXPECT_EQ(StrToTime("13.45.10", '.'), EncodeTime(13, 45, 10, 0));
  // Fraction digits are read by position: ".5" means 500 ms, not 5. In the next case ".1239" is
  // cut to 123 ms rather than rounded to 124.
  EXPECT_EQ(StrToTime("13:45:10.5"), EncodeTime(13, 45, 10, 500));
  EXPECT_EQ(StrToTime("13:45:10.1239"), EncodeTime(13, 45, 10, 123));
  EXPECT_EQ(StrToDateTime("2023-07-04 13:45:10.123"), EncodeDateTime(2023, 7, 4, 13, 45, 10, 123));
  EXPECT_EQ(StrToDateTime("2023-07-04"), EncodeDate(2023, 7, 4));
  // More than one blank may separate date and time, and the date lies before 1899-12-30, so the
  // parser must combine the parts by the rule for negative values.
  EXPECT_EQ(StrToDateTime("1850.01.02  03:04:05", '.'), EncodeDateTime(1850, 1, 2, 3, 4, 5, 0));
}

TEST(DateTimeTest, BadTextRaisesConvertErrorNamingIt) {
  struct Case {
    int kind;  // 0 date, 1 time, 2 date and time
    const char* text;
    const char* message;
  };
  // Besides values out of range, the rows cover missing parts, a wrong or absent separator, a
  // dangling separator and trailing characters. In "2023-07-0410:00" the day takes two digits,
  // leaving the time with no blank before it.
  const Case cases[] = {
      {0, "", "'' is not a valid date"},
      {0, "2023-02-30", "'2023-02-30' is not a valid date"},
      {0, "2023-07", "'2023-07' is not a valid date"},
      {0, "20230704", "'20230704' is not a valid date"},
      {0, "2023-07-04x", "'2023-07-04x' is not a valid date"},
      {0, "2023/07/04", "'2023/07/04' is not a valid date"},
      {0, "12345-01-01", "'12345-01-01' is not a valid date"},
      {1, "24:00:00", "'24:00:00' is not a valid time"},
      {1, "12:60", "'12:60' is not a valid time"},
      {1, "12:30:", "'12:30:' is not a valid time"},
      {1, "12:30:00.", "'12:30:00.' is not a valid time"},
      {1, "12", "'12' is not a valid time"},
      {2, "2023-07-04 25:00", "'2023-07-04 25:00' is not a valid date and time"},
      {2, "2023-07-0410:00", "'2023-07-0410:00' is not a valid date and time"},
      {2, "2023-07-04 10:00 x", "'2023-07-04 10:00 x' is not a valid date and time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      if (c.kind == 0) {
        StrToDate(c.text);
      } else if (c.kind == 1) {
        StrToTime(c.text);
      } else {
        StrToDateTime(c.text);
      }
      // Unlike FAIL, this does not leave the test function, so the remaining rows are still
      // checked.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(DateTimeTest, FormatsAndParsesBack) {
  const TDateTime value = EncodeDateTime(2023, 7, 4, 13, 45, 10, 5);
  EXPECT_EQ(DateTimeToStr(value), "2023-07-04 13:45:10.005");
  EXPECT_EQ(DateTimeToStr(DateOf(value)), "2023-07-04 00:00:00");
  EXPECT_EQ(DateToStr(value, '/'), "2023/07/04");
  // The value has 5 ms, yet a time text on its own ends at the seconds; the date-time text above
  // shows them.
  EXPECT_EQ(TimeToStr(value, '.'), "13.45.10");
  EXPECT_EQ(DateToStr(EncodeDate(12, 3, 4)), "0012-03-04");
  EXPECT_EQ(StrToDateTime(DateTimeToStr(value)), value);
}

}  // namespace
}  // namespace xb
