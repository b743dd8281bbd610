/*
 * Checks ConvertStrToDateTime with tables of texts and expected values. One test walks the
 * different readings (date, time, fraction, integer, float) and the errors they raise; the other
 * sets plain dates against several formats and separators, so that the quick reading and the
 * general one must agree.
 */
#include "contract/date_text.h"

#include <string>

#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

TEST(ConvertStrToDateTimeTest, Texts) {
  // The ftSQLTimeStamp row expects the value without its half second and 5 as fraction, while the
  // ftDateTime row has its 123 ms in both. "not-a-da-te" holds three separators, so it is read as
  // a date text and gives 0 instead of raising.
  const struct {
    TFieldType type;
    const char* text;
    bool numeric;
    double expected;
    int fraction;
  } cases[] = {
      {ftDate, "2024-03-01", true, EncodeDate(2024, 3, 1), 0},
      {ftDate, "2024-03-01 18:00:00", true, EncodeDate(2024, 3, 1), 0},
      {ftTime, "2024-03-01 18:00:00", true, EncodeTime(18, 0, 0, 0), 0},
      {ftSQLTimeStamp, "2024-03-01 18:00:00.5", true, EncodeDateTime(2024, 3, 1, 18, 0, 0, 0), 5},
      {ftDateTime, "2024-03-01 18:00:00.123456", true, EncodeDateTime(2024, 3, 1, 18, 0, 0, 123),
       123},
      {ftDateTime, "not-a-da-te", true, 0, 0},
      {ftDateTime, "0", true, EncodeDate(1970, 1, 1), 0},
      {ftDateTime, "3", false, 3, 0},
      {ftDateTime, "2415019.0", true, 0.5, 0},
      {ftDateTime, "2.25", false, 2.25, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at -1 shows that the function sets the fraction even where 0 is expected.
    int fraction = -1;
    const TDateTime value = ConvertStrToDateTime(c.type, c.text, "yyyy-mm-dd", '-', "hh:nn:ss", ':',
                                                 c.numeric, fraction);
    // The tolerance of 1e-9 days is about 0.09 ms, so an error of one millisecond still fails.
    EXPECT_NEAR(value, c.expected, 1e-9);
    EXPECT_EQ(fraction, c.fraction);
  }
  int fraction = 0;
  // Hours and minutes only: one separator makes it a float, which it is not.
  EXPECT_THROW(
      ConvertStrToDateTime(ftTime, "12:30", "yyyy-mm-dd", '-', "hh:nn:ss", ':', true, fraction),
      EConvertError);
  EXPECT_NEAR(ConvertStrToDateTime(ftDate, "01.02.2023", "dd.mm.yyyy", '.', "hh:nn:ss", ':', true,
                                   fraction),
              EncodeDate(2023, 2, 1), 1e-9);
}

// The plain date shape has a quick reading; it must give what the general reading gives,
// including where the connection orders the parts otherwise or the date does not exist.
TEST(ConvertStrToDateTimeTest, PlainDatesReadAsTheFormatSays) {
  // "2024-03-01" under "dd-mm-yyyy" must give 0: the quick reading could take it, but the format
  // makes 2024 the day.
  const struct {
    const char* text;
    const char* format;
    char separator;
    double expected;
  } cases[] = {
      {"2024-02-29", "yyyy-mm-dd", '-', EncodeDate(2024, 2, 29)},
      {"2023-02-29", "yyyy-mm-dd", '-', 0},
      {"0001-01-01", "", '-', EncodeDate(1, 1, 1)},
      {"2024-13-01", "yyyy-mm-dd", '-', 0},
      {"2024-03-01", "dd-mm-yyyy", '-', 0},
      {"2024/03/01", "yyyy/mm/dd", '/', EncodeDate(2024, 3, 1)},
      {"2024-03-01", "yyyy/mm/dd", '/', 0},
      {"01-03-2024", "dd-mm-yyyy", '-', EncodeDate(2024, 3, 1)},
      {"2024-3-1x", "yyyy-mm-dd", '-', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.format);
    int fraction = -1;
    EXPECT_NEAR(ConvertStrToDateTime(ftDate, c.text, c.format, c.separator, "hh:nn:ss", ':', false,
                                     fraction),
                c.expected, 1e-9);
  }
}

}  // namespace
}  // namespace xb
