/*
 * Checks the BCD conversions, normalisation and comparison through their public functions, mostly
 * with tables of cases whose loops use SCOPED_TRACE to name the failing row. StrToBCD builds most
 * inputs and BCDToStr reads most results, so a fault in either shows up in several tests at once.
 * The packed bytes are therefore also checked directly, and the unnormalised values are filled in
 * field by field, since the builders return only normalised numbers.
 */
#include "contract/bcd.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

TEST(BCDTest, TextRoundTripsToItsPlainForm) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Both strings sit exactly on a limit: 64 digits, and 62 zeros plus a 1 for 63 decimal places.
  // They must outlive the table below, which keeps only their c_str() pointers.
  const std::string digits64(64, '7');
  const std::string places63 = "0." + std::string(62, '0') + "1";
  const Case cases[] = {
      {"-123.45", "-123.45"},
      {"0.001", "0.001"},
      {"1e5", "100000"},
      {"1.5E-3", "0.0015"},
      {"-2.5e+2", "-250"},
      {"+007.500", "7.5"},
      {"-0", "0"},
      {"-0.000", "0"},
      {".5", "0.5"},
      {"5.", "5"},
      {" 42 ", "42"},
      {"100", "100"},
      {"0e999999999", "0"},
      {"1000e-3", "1"},
      {digits64.c_str(), digits64.c_str()},
      {places63.c_str(), places63.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TBCD bcd = StrToBCD(c.text);
    EXPECT_EQ(BCDToStr(bcd), c.expected);
    // Parsing the printed text again must change nothing, so the plain form is itself valid input.
    EXPECT_EQ(BCDToStr(StrToBCD(BCDToStr(bcd))), c.expected);
  }
  // The separator has to be passed in both directions, because each function defaults to a point.
  EXPECT_EQ(BCDToStr(StrToBCD("-1,25", ','), ','), "-1,25");
}

TEST(BCDTest, BytesHoldDigitsHighNibbleFirst) {
  struct Case {
    const char* text;
    std::uint8_t precision;
    std::uint8_t sign_places;
    std::vector<std::uint8_t> fraction;  // leading bytes; the rest are zero
  };
  // "-123.45" is the digits 12345 with two places: precision 5, sign bit 0x80 plus 2 gives 0x82,
  // and the odd fifth digit leaves the low nibble of 0x50 empty. "0.001" holds the single digit 1
  // with three places, so its leading zeros take no nibbles.
  const Case cases[] = {
      {"-123.45", 5, 0x82, {0x12, 0x34, 0x50}}, {"0.001", 1, 0x03, {0x10}},
      {"100", 3, 0x00, {0x10, 0x00}},           {"0", 1, 0x00, {0x00}},
      {"-9876.5", 5, 0x81, {0x98, 0x76, 0x50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TBCD bcd = StrToBCD(c.text);
    EXPECT_EQ(bcd.Precision, c.precision);
    EXPECT_EQ(bcd.SignSpecialPlaces, c.sign_places);
    std::vector<std::uint8_t> expected = c.fraction;
    // Padding to the full 32 bytes makes the comparison also prove that the unused bytes are zero.
    expected.resize(32, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(bcd.Fraction.begin(), bcd.Fraction.end()), expected);
  }
}

TEST(BCDTest, NotANumberOrTooLargeRaisesConvertError) {
  // One step past each limit: 65 digits here, 64 decimal places below. In the table "1e64" needs
  // 65 digits and "1e-64" needs 64 places, so the exponent counts towards the same limits.
  const std::string digits65(65, '1');
  const std::string places64 = "0." + std::string(63, '0') + "1";
  const std::string cases[] = {"",     "abc",    "1.2.3",  "--1",   "1e",  "e5",
                               "1,5",  "1 000",  "0x10",   "1e+",   "- 1", ".",
                               "1e64", digits65, places64, "1e-64", "12a"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The preset 9 shows that a failed TryStrToBCD leaves its result argument untouched.
    TBCD result = StrToBCD("9");
    EXPECT_FALSE(TryStrToBCD(text, result));
    EXPECT_EQ(BCDToStr(result), "9");
    EXPECT_THROW(StrToBCD(text), EConvertError);
  }
}

TEST(BCDTest, IntegersAndDoublesConvertExactly) {
  // The magnitude of the minimum is one more than the int64 maximum, so negating it as an int64
  // would overflow.
  EXPECT_EQ(BCDToStr(Int64ToBCD(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(BCDToStr(Int64ToBCD(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(BCDToStr(Int64ToBCD(0)), "0");

  struct Case {
    double value;
    const char* text;
  };
  // One third shows the cut to 15 significant digits. 5e-64 is half a unit of the last possible
  // place and rounds up to 1e-63, while 1e-70 is far below half and becomes zero without raising
  // an error.
  const Case cases[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {1.0 / 3, "0.333333333333333"},
      {123456.789, "123456.789"},
      {-0.0, "0"},
      {1e-70, "0"},  // below the last decimal place
      {5e-64, "0.000000000000000000000000000000000000000000000000000000000000001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BCDToStr(DoubleToBCD(c.value)), c.text);
  }
  // Exact equality is justified here: these values need at most 15 significant digits, so the
  // decimal form leads back to the same double.
  for (double value : {0.1, -2.5, 1e20, 123456.789, 1e-15, -987654321.125}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(BCDToDouble(DoubleToBCD(value)), value);
  }
  EXPECT_THROW(DoubleToBCD(NAN), EConvertError);
  EXPECT_THROW(DoubleToBCD(INFINITY), EConvertError);
  // A finite double can still be too large: 1e70 needs 71 digits.
  EXPECT_THROW(DoubleToBCD(1e70), EConvertError);
}

TEST(BCDTest, CompareOrdersNegativeFractionalAndLargeValues) {
  // The list must stay strictly ascending, because the loops below take the index order as the
  // expected result. Neighbours such as 9.99 and 10 fail if digits are compared without lining up
  // the decimal point, and -123.45 before -123.4 fails if the sign does not reverse the order.
  const char* ascending[] = {"-1e60",
                             "-123.45",
                             "-123.4",
                             "-1",
                             "-0.5",
                             "-0.0011",
                             "-0.001",
                             "0",
                             "0.001",
                             "0.0011",
                             "0.5",
                             "1",
                             "1.5",
                             "9.99",
                             "10",
                             "99.99",
                             "100",
                             "100.000001",
                             "12345678901234567890123456789",
                             "1e63"};
  const int count = static_cast<int>(std::size(ascending));
  for (int i = 0; i < count; ++i) {
    // Starting j at 0 compares each pair in both directions and each value with itself.
    for (int j = 0; j < count; ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
      int order = BCDCompare(StrToBCD(ascending[i]), StrToBCD(ascending[j]));
      EXPECT_EQ(order < 0, i < j);
      EXPECT_EQ(order == 0, i == j);
      EXPECT_EQ(order > 0, i > j);
    }
  }
}

TEST(BCDTest, UnnormalisedFormsCompareAndNormaliseByValue) {
  // 0150 with two places is 1.50, written with a leading and a trailing zero.
  TBCD padded;
  padded.Precision = 4;
  padded.SignSpecialPlaces = 2;
  padded.Fraction[0] = 0x01;
  padded.Fraction[1] = 0x50;
  // Negative zero with places.
  TBCD negative_zero;
  negative_zero.Precision = 3;
  // Fraction keeps its zero bytes, so this is three zero digits with two places and the sign bit
  // set.
  negative_zero.SignSpecialPlaces = 0x80 | 2;
  // 1 with five places is 0.00001 (places beyond the digits are leading zeros).
  TBCD tiny;
  tiny.Precision = 1;
  tiny.SignSpecialPlaces = 5;
  tiny.Fraction[0] = 0x10;

  EXPECT_EQ(BCDCompare(padded, StrToBCD("1.5")), 0);
  EXPECT_EQ(BCDCompare(negative_zero, StrToBCD("0")), 0);
  EXPECT_EQ(BCDCompare(tiny, StrToBCD("0.00001")), 0);
  EXPECT_LT(BCDCompare(negative_zero, tiny), 0);

  TBCD normal = NormalizeBCD(padded);
  TBCD expected = StrToBCD("1.5");
  // The fields are compared one by one because BCDCompare works by value and would also accept a
  // result that was not normalised.
  EXPECT_EQ(normal.Precision, expected.Precision);
  EXPECT_EQ(normal.SignSpecialPlaces, expected.SignSpecialPlaces);
  EXPECT_EQ(normal.Fraction, expected.Fraction);
  // A zero byte means that both the sign and the places were cleared.
  EXPECT_EQ(NormalizeBCD(negative_zero).SignSpecialPlaces, 0);
  EXPECT_EQ(BCDToStr(tiny), "0.00001");

  TBCD corrupt;
  corrupt.Precision = 1;
  // The high nibble is 10, which is no decimal digit, and Precision 1 makes it a digit that is
  // held.
  corrupt.Fraction[0] = 0xA0;
  EXPECT_THROW(BCDCompare(corrupt, tiny), EConvertError);
}

}  // namespace
}  // namespace xb
