/*
 * Checks the field encodings against fixed byte patterns and by round trips, then the date digit
 * and number text helpers of dbf_values through tables of cases. The byte patterns pin the stored
 * format, which a round trip alone would not: an encoder and decoder changed together would still
 * agree. The table tests name the current case with SCOPED_TRACE, so a failure inside the loop can
 * be traced to its row.
 */
#include "dbf/table/dbf_encoding.h"

#include <array>
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/table/dbf_values.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Copies the array into a vector so that it can be compared with the result of FromHex.
template <std::size_t N>
std::vector<std::uint8_t> V(const std::array<std::uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

TEST(DBase7Encoding, IntegersFlipTheSignBitAndKeepZeroAsZeroBytes) {
  EXPECT_EQ(V(IntegerToDBase7Data(0)), xb::testing::FromHex("00 00 00 00"));
  EXPECT_EQ(V(IntegerToDBase7Data(1)), xb::testing::FromHex("80 00 00 01"));
  EXPECT_EQ(V(IntegerToDBase7Data(-1)), xb::testing::FromHex("7F FF FF FF"));
  EXPECT_THAT([] { IntegerToDBase7Data(INT32_MIN); },
              ThrowsMessage<EDatabaseError>(StrEq("Integer value $80000000 not allowed")));
  // INT32_MIN is left out because encoding it throws, as checked above.
  for (std::int32_t v : {0, 1, -1, 123456, -98765, INT32_MAX}) {
    EXPECT_EQ(DBase7DataToInteger(IntegerToDBase7Data(v)), v);
  }
  // For nonzero values that both functions accept, the two encodings give the same bytes; compare
  // -1 above.
  EXPECT_EQ(V(IntegerToVFPData(-1)), xb::testing::FromHex("7F FF FF FF"));
}

TEST(DBase7Encoding, DoublesSortBytewiseAndZeroIsNotTheEmptyField) {
  // 1.0 has the bits 3F F0 00..., and flipping the top bit gives BF F0. -1.0 has BF F0 00..., and
  // inverting every bit gives 40 0F FF...
  EXPECT_EQ(V(DoubleToDBase7Data(1.0)), xb::testing::FromHex("BF F0 00 00 00 00 00 00"));
  EXPECT_EQ(V(DoubleToDBase7Data(-1.0)), xb::testing::FromHex("40 0F FF FF FF FF FF FF"));
  EXPECT_EQ(V(DoubleToDBase7Data(0.0)), xb::testing::FromHex("80 00 00 00 00 00 00 00"));
  EXPECT_EQ(V(DoubleToDBase7Data(-0.0)), xb::testing::FromHex("80 00 00 00 00 00 00 00"));
  // Must stay in ascending order, because the loop compares each value with the one before it.
  const double values[] = {-199.99, -74.62, -0.5, 0.0, 43.65, 150.48};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // Exact equality is right here: the encoding only flips bits and loses no precision.
    EXPECT_EQ(DBase7DataToDouble(DoubleToDBase7Data(values[i])), values[i]);
    if (i > 0) {
      // std::array compares element by element from the front as unsigned bytes, which is the
      // bytewise order that keys need.
      EXPECT_LT(DoubleToDBase7Data(values[i - 1]), DoubleToDBase7Data(values[i]));
    }
  }
  EXPECT_EQ(V(CurrencyToDBase7Data(0)), xb::testing::FromHex("80 00 00 00 00 00 00 00"));
}

TEST(DBase7Encoding, AutoIncrementAndTimestamps) {
  EXPECT_EQ(V(IntegerToDBase7AutoInc(7)), xb::testing::FromHex("80 00 00 07"));
  EXPECT_EQ(DBase7AutoIncToInteger(xb::testing::FromHex("80 00 00 07")), 7u);
  EXPECT_EQ(V(DateTimeToDBaseTimeStamp(0.0)), xb::testing::FromHex("00 00 00 00 00 00 00 00"));
  // 1970-01-01 00:00:00 = day 719163 from 0001-01-01 (day 1): 719163 * 86400000 ms, as a
  // real dBase 7 file stores it.
  const TDateTime epoch = EncodeDate(1970, 1, 1);
  const auto stamp = DateTimeToDBaseTimeStamp(epoch);
  EXPECT_EQ(V(stamp), xb::testing::FromHex("42 CC 41 8B A9 9A 00 00"));
  EXPECT_EQ(DBaseTimeStampToDateTime(stamp), epoch);
  const TDateTime with_time = EncodeDateTime(1601, 1, 1, 13, 14, 15, 0);
  // The time of day goes through whole milliseconds, so the result may differ in the last bits.
  // The tolerance of 1e-9 day is about 0.09 ms, so an error of a full millisecond would still
  // fail.
  EXPECT_NEAR(DBaseTimeStampToDateTime(DateTimeToDBaseTimeStamp(with_time)), with_time, 1e-9);
}

TEST(DBase7Encoding, NamesStopAtZeroOrTheirWidth) {
  // 48 bytes is the size of a dBase 7 descriptor; the zeros after the name end it for the
  // 32-character reader.
  std::vector<std::uint8_t> d(48, 0);
  const std::string eleven = "ABCDEFGHIJK";
  std::copy(eleven.begin(), eleven.end(), d.begin());
  d[11] = 'C';  // the type letter right after an 11-character name
  EXPECT_EQ(DB3NameToString(d), "ABCDEFGHIJK");
  // The limit of 32 lets this reader run past byte 10, so it takes in the C and stops at the zero
  // in byte 12.
  EXPECT_EQ(DB7NameToString(d), "ABCDEFGHIJKC");
}

// The stored date digits a scan hands on as text are exactly those that read as a date.
TEST(DateDigits, OnlyCalendarDatesOfEightDigitsPass) {
  struct Case {
    const char* text;
    bool date;
  };
  // 1900 is no leap year but 2000 is, since a century year must be divisible by 400. Year 0, month
  // 0 and 13, day 0 and 31 April are refused. The characters / and : stand directly before 0 and
  // after 9 in ASCII, so they catch a digit check that is off by one. Blanks and lengths of 7 or 9
  // fail too.
  const Case cases[] = {{"20240229", true},  {"20230229", false},  {"19000229", false},
                        {"20000229", true},  {"00010101", true},   {"99991231", true},
                        {"00000101", false}, {"00000000", false},  {"20241301", false},
                        {"20240001", false}, {"20240100", false},  {"20240431", false},
                        {"2024022 ", false}, {" 2024022", false},  {"2024-2-1", false},
                        {"2024022a", false}, {"/0240101", false},  {":0240101", false},
                        {"2024010", false},  {"202401011", false}, {"        ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dbf_values::AreDateDigits(c.text), c.date);
    TDateTime value = -1;
    EXPECT_EQ(dbf_values::TryDigitsToDate(c.text, value), c.date);
    // Only an accepted text yields a date to convert back, and that must give the same eight
    // digits.
    if (c.date) {
      EXPECT_EQ(dbf_values::DateDigitsOf(Variant::FromDateTime(value)), c.text);
    }
  }
}

TEST(NumberText, FieldTextHasTheDeclaredDecimalsAndEveryDigit) {
  struct Case {
    Variant value;
    int length;
    int decimals;
    const char* text;  // "" = does not fit, must be rejected
  };
  // The first value is 2^53 + 1, the smallest positive integer a double cannot hold.
  // 1234567890123456789 has 19 digits, so it fits length 19 and is refused at 18. 99999.6 rounds
  // to 100000, six characters for a field of five. The double nearest 2.675 lies slightly below
  // it, so 2.68 shows that its decimal digits are rounded, not its binary value. -0.001 rounds to
  // zero and loses its sign.
  const Case cases[] = {
      // Integers of any width are written digit for digit, never through a double.
      {Variant(std::int64_t{9007199254740993}), 20, 0, "9007199254740993"},
      {Variant(std::int64_t{1234567890123456}), 19, 0, "1234567890123456"},
      {Variant(std::int64_t{123456789012345678}), 19, 0, "123456789012345678"},
      {Variant(std::int64_t{-1234567890123456789}), 20, 0, "-1234567890123456789"},
      {Variant(std::int64_t{1234567890123456789}), 19, 0, "1234567890123456789"},
      {Variant(std::int64_t{1234567890123456789}), 18, 0, ""},
      {Variant(std::string("99999999999999999999")), 20, 0, "99999999999999999999"},
      {Variant(std::string("123456789012345678.91")), 21, 2, "123456789012345678.91"},
      // Scale 0 rounds the fraction away, half away from zero.
      {Variant(12.7), 4, 0, "13"},
      {Variant(-12.5), 4, 0, "-13"},
      {Variant(std::string("12.5")), 4, 0, "13"},
      {Variant(99999.6), 5, 0, ""},
      // Declared decimals are always written; rounding happens on the decimal digits.
      {Variant(std::int64_t{5000}), 8, 2, "5000.00"},
      {Variant(std::string("5000.00")), 8, 2, "5000.00"},
      {Variant(2.675), 5, 2, "2.68"},
      {Variant(1.5), 10, 2, "1.50"},
      {Variant(0.00001), 10, 2, "0.00"},
      {Variant(-0.001), 5, 2, "0.00"},
      {Variant::FromCurrency(123456), 8, 4, "12.3456"},
      {Variant(std::string(" 1.5E+3 ")), 8, 1, "1500.0"},
      {Variant(std::string("9.007199254741E+15")), 20, 0, "9007199254741000"},
      // A value that needs more characters than the field is refused, not cut.
      {Variant(123.456), 5, 2, ""},
      {Variant(1000), 3, 0, ""},
      {Variant(0.5), 3, 2, ".50"},  // a leading zero goes only when the field is too narrow
      {Variant(-0.5), 4, 2, "-.50"},
      {Variant(0), 1, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.AsAnsiString() + " in " + std::to_string(c.length) + "," +
                 std::to_string(c.decimals));
    // A number that does not fit is reported by an empty string, not by an exception.
    EXPECT_EQ(dbf_values::FormatNumberForField(c.value, c.length, c.decimals), c.text);
  }
  // Text that is no number raises an error instead, and this includes the empty text, a decimal
  // comma and inf.
  for (const char* text : {"abc", "1,5", "inf", ""}) {
    EXPECT_THAT([&] { dbf_values::FormatNumberForField(Variant(std::string(text)), 10, 0); },
                ThrowsMessage<EConvertError>(
                    StrEq(std::string("'") + text + "' is not a valid floating point value")));
  }
}

}  // namespace
}  // namespace xb
