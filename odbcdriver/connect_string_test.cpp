/*
 * Checks the connection string parser, the attribute lookup and the catalog's pattern matcher by
 * calling them directly, without opening a connection.
 */
#include "odbcdriver/connect_string.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "odbcdriver/driver_catalog.h"

namespace xb::odbcdriver {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(ConnectString, BracesKeepSemicolonsAndDoubledClosingBraces) {
  // One string covers four rules: braces hide ';', blanks around unbraced text go, the empty
  // segment in ";;" adds no pair, and a doubled '}' becomes one.
  EXPECT_THAT(ParseConnectString("DRIVER={DBF Folder};DBQ={/data/a;b}; CodePage = CP1252 ;;"
                                 "PWD={x}}y}"),
              ElementsAre(Pair("DRIVER", "DBF Folder"), Pair("DBQ", "/data/a;b"),
                          Pair("CodePage", "CP1252"), Pair("PWD", "x}y")));
}

TEST(ConnectString, LastOfARepeatedKeyWinsWhateverItsCase) {
  // UID is present with an empty value, which must stay distinct from PWD, which is absent.
  const TConnectAttributes a = ParseConnectString("dbq=/one;DBQ=/two;junk;UID=");
  EXPECT_EQ(FindAttribute(a, "Dbq"), "/two");
  EXPECT_EQ(FindAttribute(a, "UID"), "");
  EXPECT_FALSE(FindAttribute(a, "PWD").has_value());
}

TEST(ConnectString, UnclosedBraceIsRefused) {
  EXPECT_THAT([] { ParseConnectString("DBQ={/data;x"); },
              ThrowsMessage<EDatabaseError>(StrEq("Unterminated braces in the connection string")));
}

TEST(SearchPattern, PercentUnderscoreAndEscape) {
  // '_' takes exactly one character: in p_ple it takes the e of people, then p meets o and the
  // match fails.
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"people", "%", true},      {"people", "PEO%", true}, {"people", "p_ople", true},
      {"people", "p_ple", false}, {"d_1", "d\\_1", true},   {"dx1", "d\\_1", false},
      {"abc", "%c", true},        {"abc", "%b", false},     {"", "%", true},
  };
  for (const Case& c : cases) {
    // Names the failing pair, since the cases share one expectation.
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.match);
  }
}

}  // namespace
}  // namespace xb::odbcdriver
