// Statement splitting: ';' splits only outside strings, quoted names and comments.

#include "cli/statement_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xb::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitStatements, SemicolonsInsideStringsNamesAndCommentsDoNotSplit) {
  EXPECT_THAT(SplitStatements("insert into t values ('a;b'); select \"x;y\" from t"),
              ElementsAre("insert into t values ('a;b')", "select \"x;y\" from t"));
  // The first comment stays because a statement is cut from its first token up to the ';' token,
  // and trimming removes only the line end. The comment before select 2 goes because it comes
  // before that statement's first token.
  EXPECT_THAT(SplitStatements("select 1 -- not; here\n; /* nor; here */ select 2;"),
              ElementsAre("select 1 -- not; here", "select 2"));
  // The doubled quote keeps the string open over the ';', so the statement is returned as the
  // leftover text.
  EXPECT_THAT(SplitStatements("select 'it''s;'"), ElementsAre("select 'it''s;'"));
}

TEST(SplitStatements, EmptyStatementsAndLoneCommentsAreDropped) {
  EXPECT_THAT(SplitStatements(" ;; select 1 ;\n ; -- done\n"), ElementsAre("select 1"));
  EXPECT_THAT(SplitStatements("/* nothing */"), IsEmpty());
  EXPECT_THAT(SplitStatements(""), IsEmpty());
}

TEST(StatementBuffer, StatementsCompleteAcrossPiecesOnlyAtTheirSemicolon) {
  TStatementBuffer buffer;
  EXPECT_THAT(buffer.Append("select 'a;\n"), IsEmpty());  // open string: no split
  EXPECT_FALSE(buffer.Empty());
  EXPECT_THAT(buffer.Append("b' from t; select\n"), ElementsAre("select 'a;\nb' from t"));
  EXPECT_THAT(buffer.Append("2; /* open;\n"), ElementsAre("select\n2"));
  // The comment opened in the previous piece is still pending, so rescanning the joined text hides
  // the ';' after "still".
  EXPECT_THAT(buffer.Append("still; */ select 3;\n"), ElementsAre("select 3"));
  EXPECT_TRUE(buffer.Empty());
  EXPECT_THAT(buffer.Append("select 4\n"), IsEmpty());
  EXPECT_EQ(buffer.Finish(), "select 4");
  EXPECT_TRUE(buffer.Empty());
  // The first Finish cleared the buffer, so nothing is returned twice.
  EXPECT_EQ(buffer.Finish(), "");
}

}  // namespace
}  // namespace xb::cli
