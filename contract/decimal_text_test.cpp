#include "contract/decimal_text.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace xb {
namespace {

// Parsing then writing with a given number of places: the rounding rule on the digits.
TEST(DecimalText, FixedTextRoundsHalfAwayFromZeroOnTheDigits) {
  struct Case {
    const char* text;
    int places;
    const char* fixed;
  };
  const Case cases[] = {
      {"12.7", 0, "13"},
      {"-12.5", 0, "-13"},
      {"12.49999999999999999999", 0, "12"},
      {"2.675", 2, "2.68"},  // 2.67499999... as a double: the digits decide, not the binary
      {"5000", 2, "5000.00"},
      {"9007199254740993", 0, "9007199254740993"},
      {"99999999999999999999", 0, "99999999999999999999"},
      {"9.995", 2, "10.00"},
      {"-0.004", 2, "0.00"},  // a zero keeps no sign
      {"0.005", 2, "0.01"},
      {"0.5", 0, "1"},
      {"0.4", 0, "0"},
      {"1E+20", 0, "100000000000000000000"},
      {"9.007199254741E+15", 0, "9007199254741000"},
      {"1.5e-3", 4, "0.0015"},
      {"1e-400", 2, "0.00"},
      {"  +7.  ", 1, "7.0"},
      {".25", 3, "0.250"},
      {"-000", 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DecimalDigits value;
    ASSERT_TRUE(ParseDecimalText(c.text, value));
    EXPECT_EQ(FixedDecimalText(value, c.places, 100), c.fixed);
  }
}

TEST(DecimalText, TextThatIsNoNumberIsRefused) {
  for (const char* text :
       {"", " ", "-", ".", "1.2.3", "1e", "1e+", "inf", "nan", "1,5", "0x10", "12 3", "e5"}) {
    SCOPED_TRACE(text);
    DecimalDigits value;
    EXPECT_FALSE(ParseDecimalText(text, value));
  }
}

TEST(DecimalText, MaxLengthRefusesWithoutBuildingTheText) {
  DecimalDigits value;
  ASSERT_TRUE(ParseDecimalText("-123.456", value));
  EXPECT_EQ(FixedDecimalText(value, 2, 7), "-123.46");
  EXPECT_EQ(FixedDecimalText(value, 2, 6), "");
  ASSERT_TRUE(ParseDecimalText("1e999999999999", value));
  EXPECT_EQ(FixedDecimalText(value, 0, 1000), "");
}

TEST(DecimalText, DoublesGiveTheirShortestRoundTripDigits) {
  struct Case {
    double value;
    int places;
    const char* fixed;
  };
  const Case cases[] = {
      {0.1, 17, "0.10000000000000000"},
      {2.675, 2, "2.68"},
      {1.005, 2, "1.01"},
      {-12.7, 0, "-13"},
      {9007199254740992.0, 0, "9007199254740992"},
      {1e20, 0, "100000000000000000000"},
      {0.0, 2, "0.00"},
      {-0.0, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed);
    EXPECT_EQ(FixedDecimalText(DecimalOfDouble(c.value), c.places, 100), c.fixed);
  }
}

TEST(DecimalText, WholeNumbersWithinSixtyFourBitsConvertExactly) {
  struct Case {
    const char* text;
    bool fits;
    std::int64_t value;
  };
  const Case cases[] = {
      {"9007199254740993", true, 9007199254740993},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"12.50e1", true, 125},
      {"12.5", false, 0},
      {"0", true, 0},
      {"1e19", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DecimalDigits value;
    ASSERT_TRUE(ParseDecimalText(c.text, value));
    std::int64_t result = -1;
    EXPECT_EQ(DecimalToInt64(value, result), c.fits);
    if (c.fits) {
      EXPECT_EQ(result, c.value);
    }
  }
}

}  // namespace
}  // namespace xb
