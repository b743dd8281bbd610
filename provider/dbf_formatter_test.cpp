/*
 * Feeds portable text to a formatter and compares the result with the exact DBF text expected,
 * then checks the error for a call short of arguments.
 */
#include "provider/dbf_formatter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(DBFFormatter, FunctionsAndMacrosBecomeDBFText) {
  const TDBFFormatter f;
  // Inner calls are rewritten too, and a comma inside quotes or nested parentheses does not
  // separate arguments: CONCAT('a,b', f(x, y)) has two.
  struct Case {
    const char* portable;
    const char* dbf;
  } cases[] = {
      {"select {fn CHAR_LENGTH(name)} from t", "select LEN(name) from t"},
      // LOCATE's arguments change places.
      {"{fn LOCATE('b', name)}", "POSSTR(name, 'b')"},
      {"{fn locate(a, {fn CHAR_LENGTH(b)})}", "POSSTR(LEN(b), a)"},
      {"{fn SUBSTRING(s, 1, 2)}", "SUBSTR(s, 1, 2)"},
      {"{fn CONCAT('a,b', f(x, y))}", "'a,b' + f(x, y)"},
      {"{fn CURRENT_DATE}", "CURRENT_DATE"},
      {"{fn TODATE('2024-01-02')}", "('2024-01-02')"},
      {"{fn NOSUCH(a)}", "NOSUCH(a)"},
      {"cast(x as {VARCHAR}) , {DATETIME}, {double}, [{DBF}], {PROVIDER}",
       "cast(x as TEXT) , DATE, DOUBLE, [], DBF"},
      {"select '{VARCHAR}', {UNKNOWN}", "select '{VARCHAR}', {UNKNOWN}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portable);
    EXPECT_EQ(f.Format(c.portable), c.dbf);
  }
  // Addresses are compared, so a formatter holding its own copy of a map would fail.
  EXPECT_EQ(&f.FunctionMap(), &DBFFunctionMap());
  EXPECT_EQ(&f.MacroMap(), &DBFMacroMap());
}

TEST(DBFFormatter, TooFewArgumentsAreNamed) {
  const TDBFFormatter f;
  // LOCATE's template also uses the argument at index 1, and this call has only index 0.
  EXPECT_THAT([&] { f.Format("{fn LOCATE(a)}"); },
              ThrowsMessage<EDatabaseError>(StrEq("Function \"LOCATE\" takes more arguments")));
}

}  // namespace
}  // namespace xb
