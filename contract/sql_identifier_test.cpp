#include "contract/sql_identifier.h"

#include <gtest/gtest.h>

namespace xb {
namespace {

// Every spelling QuoteNameIfNeeded writes must come back as the same name through
// UnquoteName, which is how both SQLite and the engine's lexer read a quoted name.
TEST(SqlIdentifierTest, QuotesWhatNeitherGrammarReadsBareAndReadsItBack) {
  struct Case {
    const char* name;
    char open;
    const char* written;
  };
  const Case cases[] = {
      {"NAME", '"', "NAME"},
      {"a_1$", '[', "a_1$"},
      {"", '"', ""},
      // Not a letter first, or a character outside letters, digits, '_' and '$'.
      {"_x", '"', "\"_x\""},
      {"1st", '[', "[1st]"},
      {"a b", '`', "`a b`"},
      {"\xc3\xa4rger", '"', "\"\xc3\xa4rger\""},
      // SQLite keywords in any letter case, including ones the engine's grammar lacks.
      {"order", '"', "\"order\""},
      {"Key", '[', "[Key]"},
      // The closing quote is doubled; ']' cannot be, so such a name goes in double quotes.
      {"a\"b", '"', "\"a\"\"b\""},
      {"a`b", '`', "`a``b`"},
      {"a]\"b", '[', "\"a]\"\"b\""},
      {"x]", '[', "\"x]\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = QuoteNameIfNeeded(c.name, c.open);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(UnquoteName(written), c.name);
  }
}

TEST(SqlIdentifierTest, UnquoteNeedsAMatchingPair) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"'it''s'", "it's"}, {"[a]]b]", "a]]b"}, {"\"a\"", "a"},     {"[x\"", "[x\""},
      {"'abc", "'abc"},    {"\"", "\""},       {"plain", "plain"}, {"(x)", "(x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnquoteName(c.text), c.value);
  }
}

}  // namespace
}  // namespace xb
