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
  for (std::int32_t v : {0, 1, -1, 123456, -98765, INT32_MAX}) {
    EXPECT_EQ(DBase7DataToInteger(IntegerToDBase7Data(v)), v);
  }
  EXPECT_EQ(V(IntegerToVFPData(-1)), xb::testing::FromHex("7F FF FF FF"));
}

TEST(DBase7Encoding, DoublesSortBytewiseAndZeroIsNotTheEmptyField) {
  EXPECT_EQ(V(DoubleToDBase7Data(1.0)), xb::testing::FromHex("BF F0 00 00 00 00 00 00"));
  EXPECT_EQ(V(DoubleToDBase7Data(-1.0)), xb::testing::FromHex("40 0F FF FF FF FF FF FF"));
  EXPECT_EQ(V(DoubleToDBase7Data(0.0)), xb::testing::FromHex("80 00 00 00 00 00 00 00"));
  EXPECT_EQ(V(DoubleToDBase7Data(-0.0)), xb::testing::FromHex("80 00 00 00 00 00 00 00"));
  const double values[] = {-199.99, -74.62, -0.5, 0.0, 43.65, 150.48};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(DBase7DataToDouble(DoubleToDBase7Data(values[i])), values[i]);
    if (i > 0) {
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
  EXPECT_NEAR(DBaseTimeStampToDateTime(DateTimeToDBaseTimeStamp(with_time)), with_time, 1e-9);
}

TEST(DBase7Encoding, NamesStopAtZeroOrTheirWidth) {
  std::vector<std::uint8_t> d(48, 0);
  const std::string eleven = "ABCDEFGHIJK";
  std::copy(eleven.begin(), eleven.end(), d.begin());
  d[11] = 'C';  // the type letter right after an 11-character name
  EXPECT_EQ(DB3NameToString(d), "ABCDEFGHIJK");
  EXPECT_EQ(DB7NameToString(d), "ABCDEFGHIJKC");
}

TEST(NumberText, GeneralFormatAndFittingIntoTheField) {
  struct Case {
    double value;
    int length;
    int decimals;
    const char* text;  // "" = must be rejected
  } const cases[] = {
      {1.5, 10, 2, "1.5"},       {-12.25, 6, 2, "-12.25"}, {12.3456, 5, 2, "12.35"},
      {123.456, 5, 2, "123.5"},  {100, 3, 0, "100"},       {0.0001, 10, 4, "0.0001"},
      {0.00001, 10, 2, "1E-05"}, {99999.6, 5, 0, "1E+5"},  {123456.789, 5, 0, ""},
      {1000, 3, 0, ""},          {0, 1, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dbf_values::FormatNumberForField(c.value, c.length, c.decimals), c.text);
  }
  EXPECT_EQ(dbf_values::FormatGeneral(1234567, 15, 0), "1234567");
  EXPECT_EQ(dbf_values::FormatGeneral(1.2345e20, 15, 2), "1.2345E+20");
}

}  // namespace
}  // namespace xb
