/*
 * Checks the assertion macros and the data-type name table. The macro tests match the whole
 * exception message, so a source location added to it would fail them, and a counter shows when
 * the message expression runs. The table test asks for the name of selected codes and whether each
 * code is known.
 */
#include "contract/assert.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/data_types.h"
#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(AssertTest, FailureNamesTheConditionButNoSourceLocation) {
  EXPECT_THAT([] { XB_ASSERT(1 + 1 == 3); },
              ThrowsMessage<EAssertionFailed>(StrEq("Assertion failed: 1 + 1 == 3")));
}

TEST(AssertTest, MessageIsBuiltOnlyWhenTheCheckFails) {
  int built = 0;
  auto message = [&built] {
    ++built;
    return std::string("memo position 700, expected 1024");
  };
  XB_ASSERT_MSG(2 > 1, message());
  EXPECT_EQ(built, 0);
  EXPECT_THAT(
      [&] { XB_ASSERT_MSG(1 > 2, message()); },
      ThrowsMessage<EAssertionFailed>(StrEq("Assertion failed: memo position 700, expected 1024")));
  EXPECT_EQ(built, 1);
}

// The name table is indexed by code and has holes at 33 and 35: a shifted entry
// would misname every code after it.
TEST(DataTypeNameTest, NamesStayAlignedAcrossTheUnusedCodes) {
  const std::pair<int, const char*> cases[] = {
      {0, "Unknown"},
      {1, "String"},
      {9, "Int32"},
      {18, "Currency"},
      {25, "SQLTimeStampOffset"},
      {32, "WideMemo"},
      {33, "Unknown(33)"},
      {34, "Object"},
      {35, "Unknown(35)"},
      {36, "Array"},
      {40, "XML"},
      {41, "Unknown(41)"},
      {-1, "Unknown(-1)"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(DataTypeName(code), name) << code;
    // The expected answer comes from the name itself: a name starting with "Unknown" means the
    // code must not count as known, which includes code 0 as well as the holes and the codes out
    // of range.
    EXPECT_EQ(IsKnownDataType(code), std::string(name).rfind("Unknown", 0) != 0) << code;
  }
}

}  // namespace
}  // namespace xb
