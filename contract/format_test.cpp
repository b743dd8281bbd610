/*
 * Checks Format from the caller's side, comparing finished strings and error messages. Two tests
 * run tables of Case rows, one with whole message templates and one with flags, widths, precisions
 * and argument types. The third makes templates and arguments disagree and expects EConvertError
 * with a given wording, so changing a message in the formatter means changing it here too.
 */
#include "contract/format.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// One table row. Format runs while the table is being built, so an unexpected exception in one row
// ends the test before any row is compared.
struct Case {
  std::string got;
  const char* want;
};

// Message texts of the system, filled the way their callers fill them.
TEST(FormatTest, SystemMessagesComeOutVerbatim) {
  // Spellings such as "Feild" and "readed" stand in both template and expected text, so changing
  // one side alone fails. The rows also mix argument types on purpose: int, unsigned and 64-bit
  // integers, literals, std::string and a single char.
  const Case cases[] = {
      {Format("Wrong DBT BlockHeader Sign %.8X", 0x0008FFFE),
       "Wrong DBT BlockHeader Sign 0008FFFE"},
      {Format("Wrong DBT BlockHeader Size %.8X", 7u), "Wrong DBT BlockHeader Size 00000007"},
      {Format("Wrong DBT BlockHeader Sign %.8X", std::uint32_t{0xFFFFFFFF}),
       "Wrong DBT BlockHeader Sign FFFFFFFF"},
      {Format("POSSTR(%1:s, %0:s)", "a", "b"), "POSSTR(b, a)"},
      {Format("DBT read error, %d bytes instead of %d", 100, 512),
       "DBT read error, 100 bytes instead of 512"},
      {Format("Error: FileStream.Size %d, readed %d", std::int64_t{10}, 10),
       "Error: FileStream.Size 10, readed 10"},
      {Format("Feild type %s not allowed for table type %s", "Q", std::string("dfdBaseIII")),
       "Feild type Q not allowed for table type dfdBaseIII"},
      {Format("Unknown type %s or cannot be indexed", 'G'), "Unknown type G or cannot be indexed"},
      {Format("SUBSTR(%s, %s, %s)", "NAME", "1", "3"), "SUBSTR(NAME, 1, 3)"},
      {Format("SELECT sql FROM sqlite_master WHERE Lower(name) = '%s' AND type = 'table'", "task"),
       "SELECT sql FROM sqlite_master WHERE Lower(name) = 'task' AND type = 'table'"},
      {Format("DRIVER={Microsoft dBase Driver (*.dbf)};DefaultDir=%s;DBQ=%s;UID=%s;PWD=%s", "/d",
              "/d", "u", ""),
       "DRIVER={Microsoft dBase Driver (*.dbf)};DefaultDir=/d;DBQ=/d;UID=u;PWD="},
      {Format("Unknown v_type %d", 0x4000), "Unknown v_type 16384"},
      {Format("Seek error: %d instead of %d", -1, std::uint64_t{1024}),
       "Seek error: -1 instead of 1024"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ carries on after a failure, so one run reports every wrong row. With a std::string
    // on the left it compares contents, not pointers.
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(FormatTest, WidthPrecisionFlagsAndKinds) {
  // Rows that are easy to get wrong: an int8_t of -1 under "%X" shows 32 bits, not 8; 2.5 under
  // "%.0f" gives "2" because the tie goes to the even digit; 0.1f shows the digits it gains when
  // widened to double; and in "%1:s %s %0:s" the plain "%s" follows index 1 and so takes argument
  // 2.
  const Case cases[] = {
      {Format("%5d|", 42), "   42|"},
      {Format("%-5d|", 42), "42   |"},
      {Format("%05d", -42), "-0042"},
      {Format("%.3d", 7), "007"},
      {Format("%.3d", -7), "-007"},
      {Format("%*d", 4, 1), "   1"},
      {Format("%.*X", 4, 255), "00FF"},
      {Format("%x %X", 0xABCu, 0xABCu), "abc ABC"},
      {Format("%X", -1), "FFFFFFFF"},
      {Format("%X", std::int64_t{-1}), "FFFFFFFFFFFFFFFF"},
      {Format("%X", std::int8_t{-1}), "FFFFFFFF"},
      {Format("%u", -1), "4294967295"},
      {Format("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Format("%u", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Format("%d", std::uint8_t{200}), "200"},
      {Format("%.2s|%5s|%-3s|", "abc", "ab", "x"), "ab|   ab|x  |"},
      {Format("%s", static_cast<const char*>(nullptr)), ""},
      {Format("%f %.3f %.0f", 1.5, 2.0, 2.5), "1.50 2.000 2"},
      {Format("%g %g %.3g", 0.1, 1e20, 1234.5), "0.1 1e+20 1.23e+03"},
      {Format("%e", 1500.0), "1.500000e+03"},
      {Format("%g", 0.1f), "0.10000000149011612"},
      {Format("100%% of %d", 3), "100% of 3"},
      {Format("%1:s %s %0:s", "a", "b", "c"), "b c a"},
      {Format("%1:5s|", "a", "b"), "    b|"},
      {Format("no placeholders"), "no placeholders"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

// A template and arguments that disagree must raise, never read past the list.
TEST(FormatTest, MismatchRaisesConvertError) {
  // The call sits in a lambda so that the matcher runs it and catches the exception. StrEq pins
  // the whole message, including the 0-based argument number.
  EXPECT_THAT([] { Format("Unknown ValueType %d", "abc"); },
              ThrowsMessage<EConvertError>(StrEq(
                  "Format \"Unknown ValueType %d\": argument 0 is text, '%d' needs an integer")));
  EXPECT_THAT([] { Format("Table %s not found", 5); },
              ThrowsMessage<EConvertError>(StrEq(
                  "Format \"Table %s not found\": argument 0 is an integer, '%s' needs text")));
  // The first "%d" takes the only argument; the second finds the cursor at 1 with one argument
  // given.
  EXPECT_THAT([] { Format("Read %d bytes instead of %d", 3); },
              ThrowsMessage<EConvertError>(StrEq("Format \"Read %d bytes instead of %d\": no "
                                                 "argument 1 for '%d' (1 given)")));
  // Fails at the first placeholder, since index 1 needs two arguments; the quoted text includes
  // the index.
  EXPECT_THAT([] { Format("POSSTR(%1:s, %0:s)", "a"); },
              ThrowsMessage<EConvertError>(HasSubstr("no argument 1 for '%1:s' (1 given)")));
  // Integers are not converted for 'f', nor floating-point numbers for 'd' in the next check.
  EXPECT_THAT([] { Format("%f", 1); },
              ThrowsMessage<EConvertError>(HasSubstr("needs a floating-point number")));
  EXPECT_THAT([] { Format("%d", 1.5); },
              ThrowsMessage<EConvertError>(HasSubstr("is a floating-point number")));
  // The argument is needed to get this far: it is taken before the type letter is judged.
  EXPECT_THAT([] { Format("%q", 1); }, ThrowsMessage<EConvertError>(AllOf(
                                           HasSubstr("unknown type 'q'"), HasSubstr("'%q'"))));
  EXPECT_THAT([] { Format("ends with %", 1); },
              ThrowsMessage<EConvertError>(HasSubstr("at the end has no type")));
  // The digits are read as precision and the template ends there, so the absent type is reported
  // before any argument is taken.
  EXPECT_THAT([] { Format("%.8", 1); },
              ThrowsMessage<EConvertError>(HasSubstr("at the end has no type")));
  // The '*' takes "x", the first argument, and text cannot be a width.
  EXPECT_THAT([] { Format("%*d", "x", 1); },
              ThrowsMessage<EConvertError>(HasSubstr("is not a small integer")));
  // Unlike printf, a negative '*' width does not mean left-justify; it is refused.
  EXPECT_THAT([] { Format("%*d", -3, 1); },
              ThrowsMessage<EConvertError>(HasSubstr("is out of range")));
  // Stopped at the seventh digit, when 9999999 exceeds the limit of 1000000, so no padding of that
  // size is ever built.
  EXPECT_THAT([] { Format("%99999999d", 1); },
              ThrowsMessage<EConvertError>(HasSubstr("number too large")));
}

}  // namespace
}  // namespace xb
