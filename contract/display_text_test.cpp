/*
 * Checks moment text just before midnight on a leap day, cut and rounded, and hex text from both
 * kinds of byte input.
 */
#include "contract/display_text.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace xb {
namespace {

TEST(DisplayTextTest, MomentTextCutsOrRoundsToTheSecond) {
  struct Case {
    int ms;  // milliseconds after 2024-02-29 23:59:58
    TMomentParts parts;
    bool round;
    const char* text;
  };
  const Case cases[] = {
      {999, TMomentParts::kDateTime, false, "2024-02-29 23:59:58"},
      {999, TMomentParts::kDateTime, true, "2024-02-29 23:59:59"},
      // Halves go to the even second, and rounding may carry into the next day.
      {500, TMomentParts::kDateTime, true, "2024-02-29 23:59:58"},
      {1500, TMomentParts::kDateTime, true, "2024-03-01 00:00:00"},
      {1999, TMomentParts::kDate, false, "2024-02-29"},
      {1999, TMomentParts::kTime, false, "23:59:59"},
  };
  const TDateTime base = EncodeDateTime(2024, 2, 29, 23, 59, 58, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A moment counts in days, so the milliseconds are divided by those of one day; 1500 ms gives
    // 23:59:59.500, whose odd second rounds up to midnight.
    EXPECT_EQ(MomentText(base + c.ms / 86400000.0, c.parts, c.round), c.text);
  }
}

TEST(DisplayTextTest, HexTextWritesTwoLowerCaseDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexText(bytes), "000fa0ff");
  // 0x01 must keep its leading zero, and 0xfe, negative where char is signed, must still come out
  // as two digits.
  EXPECT_EQ(HexText(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(HexText(std::string_view()), "");
}

}  // namespace
}  // namespace xb
