/*
 * Checks the decimal text functions against tables of texts with their expected results. Most
 * tests parse a text into DecimalDigits and hand those digits to the writer or to the whole-number
 * conversion, so a failure there may come from either step. The last test sets the quick per-row
 * reader against the parsed digits instead, over hand-picked texts and a repeatable sweep of
 * generated ones.
 */
#include "contract/decimal_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
    // A text that does not parse leaves no digits worth formatting, so the assertion ends the
    // whole test here and the later cases do not run.
    ASSERT_TRUE(ParseDecimalText(c.text, value));
    // The limit of 100 is far above the longest expected text, so the length rule plays no part in
    // these cases.
    EXPECT_EQ(FixedDecimalText(value, c.places, 100), c.fixed);
  }
}

// Blanks are allowed around a number but not inside it, and an exponent mark needs digits on both
// sides: "12 3", "1e+" and "e5" all fail.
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
  // The sign and the point count towards the length: "-123.46" has 7 characters, so a limit of 7
  // is just enough and 6 is one short.
  EXPECT_EQ(FixedDecimalText(value, 2, 7), "-123.46");
  EXPECT_EQ(FixedDecimalText(value, 2, 6), "");
  // Written out, this value would take 999999999999 zeros after the 1, so the refusal has to come
  // from the exponent before any text is built.
  ASSERT_TRUE(ParseDecimalText("1e999999999999", value));
  EXPECT_EQ(FixedDecimalText(value, 0, 1000), "");
}

TEST(DecimalText, DoublesGiveTheirShortestRoundTripDigits) {
  struct Case {
    double value;
    int places;
    const char* fixed;
  };
  // At 17 places the binary fraction of 0.1 would end in 1, while its shortest digits are padded
  // with zeros. Likewise the double nearest 1.005 lies just below it, yet the digits 1005 x 10^-3
  // round up to 1.01.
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
  // Whether a value is whole is decided after the exponent is applied: "12.50e1" is 125 x 10^0 and
  // fits, "12.5" is 125 x 10^-1 and does not. The magnitude 9223372036854775808 fits only with a
  // minus sign.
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

// The quick reading must give what the general one gives: the same whole number where the
// general one finds one, and the same double bit for bit; texts it does not take must be
// refused, not misread.
TEST(ReadPlainDecimalTest, AgreesWithTheGeneralReading) {
  // The reference double: "12.50" parses to 125 x 10^-1 and is read back from "125e-1". Zero has
  // no digits, so "0" is put in their place, and as zero never carries a sign, "-0.00" must give
  // +0.0.
  auto general_double = [](const DecimalDigits& d) {
    const std::string scientific = (d.negative ? "-" : "") + (d.digits.empty() ? "0" : d.digits) +
                                   "e" + std::to_string(d.exponent);
    double value = 0;
    std::from_chars(scientific.data(), scientific.data() + scientific.size(), value);
    return value;
  };
  std::vector<std::string> texts = {"0",
                                    "-0.00",
                                    "+12",
                                    "12.50",
                                    "-0.1",
                                    "0.3",
                                    ".5",
                                    "5.",
                                    "999999999999999",
                                    "123456.789012345",
                                    "0.000000000000000000001",
                                    "1234567890123456",
                                    "00000000000000000012.5",
                                    "0000000000000000012.5",
                                    "-.000000000000000001",
                                    "9223372036854775807",
                                    "92233720368547758080",
                                    "12345678",
                                    "123456789",
                                    "1234567890123456",
                                    "12345678901234567",
                                    "0.12345678",
                                    "0.123456789",
                                    "-1.2345678901234567",
                                    "99999999.99999999",
                                    "00000000.00000001"};
  // A sweep of field-shaped texts: widths and scales as N(w,d) fields hold them.
  std::uint64_t seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    // Unsigned arithmetic wraps modulo 2^64, and the fixed seed makes each run produce the same
    // texts.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top four bits give 0 to 15, reduced to a scale of 0 to 5; the magnitude below has at
    // most 11 digits, so the quick reader has to take every swept text.
    const int scale = static_cast<int>(seed >> 60) % 6;
    const std::uint64_t magnitude = (seed >> 8) % 100000000000ULL;
    std::string t = std::to_string(magnitude);
    if (scale > 0) {
      // Pads until a digit is left before the point: magnitude 7 with scale 3 becomes "0007" and
      // then "0.007".
      while (static_cast<int>(t.size()) <= scale)
        t.insert(t.begin(), '0');
      t.insert(t.end() - scale, '.');
    }
    if (seed & 1)
      t.insert(t.begin(), '-');
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    DecimalDigits digits;
    ASSERT_TRUE(ParseDecimalText(text, digits));
    PlainDecimal plain;
    if (!ReadPlainDecimal(text, plain)) {
      // Outer zeros are already stripped from this count: "00000000000000000012.5" has 3
      // significant digits, so refusing it for its length in characters fails here.
      EXPECT_GT(digits.digits.size(), 15U);  // only long ones go the general way
      continue;
    }
    std::int64_t whole = 0;
    EXPECT_EQ(plain.whole, DecimalToInt64(digits, whole));
    if (plain.whole) {
      EXPECT_EQ(plain.integer, whole);
    }
    const double expected = general_double(digits);
    // Comparing the bytes tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&plain.value, &expected, sizeof expected), 0)
        << plain.value << " vs " << expected;
  }
  PlainDecimal unused;
  // Characters right beside the digits ('/' and ':') at every place a digit group is read.
  for (const char* bad :
       {"",          "-",           ".",          "1e5",         " 12", "12 ", "1.2.3", "inf",
        "0x10",      "1,5",         "/",          ":",           "1/2", "12:", "9:9",   "12345678/",
        "/12345678", "123456789:1", "1.2345678/", "1.23456789:", "--1", "+-1", "1-",    "1.-2"}) {
    // "1e5", " 12" and "12 " are numbers to ParseDecimalText, but the quick reader must still
    // leave them to it.
    EXPECT_FALSE(ReadPlainDecimal(bad, unused)) << bad;
  }
}

}  // namespace
}  // namespace xb
