// The command line: options, format choice, which statements are opened as queries.

#include "cli/shell.h"

#include <sstream>

#include <gtest/gtest.h>

namespace xb::cli {
namespace {

TEST(ParseArguments, OptionsInBothSpellingsThenFolderAndSql) {
  TShellOptions o;
  ASSERT_EQ(ParseArguments({"--format", "json", "--dialect=VisualFoxPro", "--codepage", "CP866",
                            "/data", "select 1"},
                           o),
            "");
  EXPECT_EQ(o.format, TOutputFormat::kJson);
  EXPECT_EQ(o.dialect, "VisualFoxPro");
  EXPECT_EQ(o.codepage, "CP866");
  EXPECT_EQ(o.folder, "/data");
  EXPECT_EQ(o.sql, "select 1");

  TShellOptions d;
  ASSERT_EQ(ParseArguments({"/data"}, d), "");
  EXPECT_FALSE(d.format.has_value());
  EXPECT_FALSE(d.sql.has_value());
  EXPECT_EQ(d.codepage, "");  // each table's own code page
}

TEST(ParseArguments, WrongCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{}, "FOLDER is missing"},
      {{"--format", "xml", "/d"}, "unknown format \"xml\" (table, csv or json)"},
      {{"/d", "--format"}, "--format needs a value"},
      {{"--codepage=", "/d"}, "--codepage needs a value"},
      {{"--verbose", "/d"}, "unknown option --verbose"},
      {{"/d", "select 1", "select 2"},
       "too many arguments (put all statements in one SQL argument)"},
  };
  for (const Case& c : cases) {
    TShellOptions o;
    EXPECT_EQ(ParseArguments(c.args, o), c.problem);
  }
}

TEST(ChooseFormat, TableOnATerminalCsvOtherwiseUnlessAsked) {
  TShellOptions o;
  EXPECT_EQ(ChooseFormat(o, true), TOutputFormat::kTable);
  EXPECT_EQ(ChooseFormat(o, false), TOutputFormat::kCsv);
  o.format = TOutputFormat::kJson;
  EXPECT_EQ(ChooseFormat(o, true), TOutputFormat::kJson);
  o.format = TOutputFormat::kTable;
  EXPECT_EQ(ChooseFormat(o, false), TOutputFormat::kTable);
}

TEST(StatementReturnsRows, QueriesAndReturningClausesOnly) {
  EXPECT_TRUE(StatementReturnsRows("  SELECT * from t"));
  EXPECT_TRUE(StatementReturnsRows("/* c */ with x as (select 1) select * from x"));
  EXPECT_TRUE(StatementReturnsRows("values (1)"));
  EXPECT_TRUE(StatementReturnsRows("pragma table_info(t)"));
  EXPECT_TRUE(StatementReturnsRows("(select 1) union select 2"));
  EXPECT_TRUE(StatementReturnsRows("delete from t where id = 1 returning id"));
  EXPECT_FALSE(StatementReturnsRows("insert into t values ('returning')"));
  EXPECT_FALSE(StatementReturnsRows("update t set a = 1"));
  EXPECT_FALSE(StatementReturnsRows("create table t (a int)"));
  EXPECT_FALSE(StatementReturnsRows(""));
}

TEST(RunDbfsql, UsageErrorsExitWithStatusTwoAndSayWhy) {
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(RunDbfsql({"--format", "xml", "/d"}, in, out, err, false, false), kExitUsage);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "dbfsql: unknown format \"xml\" (table, csv or json)\n" + UsageText() + "\n");
  std::ostringstream help;
  EXPECT_EQ(RunDbfsql({"--help"}, in, help, err, false, false), kExitOk);
  EXPECT_EQ(help.str(), UsageText() + "\n");
}

}  // namespace
}  // namespace xb::cli
