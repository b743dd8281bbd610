// The command line: options, format choice, which statements are opened as queries.

#include "cli/shell.h"

#include <sstream>

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace xb::cli {
namespace {

// Checks the steps that turn a command line into a run, mostly without opening a folder.
// ParseArguments fills a TShellOptions and returns the problem as text, with "" for success;
// ChooseFormat then settles the output format, StatementReturnsRows sorts queries from other
// statements, and FolderOf turns a table file into its folder. RunDbfsql is called only for bad
// usage, help and version, so these tests need no tables.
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
  EXPECT_EQ(o.commands, std::vector<std::string>{"select 1"});

  TShellOptions d;
  ASSERT_EQ(ParseArguments({"/data"}, d), "");
  // The format stays unset rather than getting a default, so that ChooseFormat can tell "not
  // asked" from a choice and decide by terminal.
  EXPECT_FALSE(d.format.has_value());
  EXPECT_TRUE(d.commands.empty());
  EXPECT_EQ(d.codepage, "");  // each table's own code page
  EXPECT_FALSE(d.bail);

  // Every further argument is a command, in order; options may come anywhere before "--".
  TShellOptions m;
  // Both spellings of --cmd add to init, kept apart from the commands. The first plain argument is
  // the folder even after options, and "--" lets "--x" through as a command.
  ASSERT_EQ(ParseArguments({"-m", "box", "--cmd", ".headers off", "/data", ".tables", "--bail",
                            "select 1; select 2", "--cmd=.timer on", "--echo", "--", "--x"},
                           m),
            "");
  EXPECT_EQ(m.format, TOutputFormat::kBox);
  EXPECT_EQ(m.init, (std::vector<std::string>{".headers off", ".timer on"}));
  EXPECT_EQ(m.commands, (std::vector<std::string>{".tables", "select 1; select 2", "--x"}));
  EXPECT_TRUE(m.bail);
  EXPECT_TRUE(m.echo);
}

TEST(ParseArguments, WrongCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // An option at the end of the line has no value to take, and "--codepage=" with nothing after
  // the sign counts as missing too.
  const Case cases[] = {
      {{}, "FOLDER is missing"},
      {{"--format", "xml", "/d"},
       "unknown format \"xml\" (table, box, csv, tsv, json, jsonl, markdown, insert, sql)"},
      {{"/d", "--format"}, "--format needs a value"},
      {{"/d", "-m"}, "-m needs a value"},
      {{"/d", "--cmd"}, "--cmd needs a value"},
      {{"--codepage=", "/d"}, "--codepage needs a value"},
      {{"--verbose", "/d"}, "unknown option --verbose"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case, so nothing parsed earlier can affect the result.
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
  // An explicit table format wins even without a terminal, where the default would be CSV.
  o.format = TOutputFormat::kTable;
  EXPECT_EQ(ChooseFormat(o, false), TOutputFormat::kTable);
}

TEST(StatementReturnsRows, QueriesAndReturningClausesOnly) {
  EXPECT_TRUE(StatementReturnsRows("  SELECT * from t"));
  // A leading comment or parenthesis must not hide the query behind it.
  EXPECT_TRUE(StatementReturnsRows("/* c */ with x as (select 1) select * from x"));
  EXPECT_TRUE(StatementReturnsRows("values (1)"));
  EXPECT_TRUE(StatementReturnsRows("pragma table_info(t)"));
  EXPECT_TRUE(StatementReturnsRows("(select 1) union select 2"));
  EXPECT_TRUE(StatementReturnsRows("delete from t where id = 1 returning id"));
  // The word returning counts only as SQL, not inside a string literal.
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
  // The expected text is built from FormatNames and UsageText, so it follows changes to either.
  EXPECT_EQ(err.str(),
            "dbfsql: unknown format \"xml\" (" + FormatNames() + ")\n" + UsageText() + "\n");
  std::ostringstream help;
  EXPECT_EQ(RunDbfsql({"--help"}, in, help, err, false, false), kExitOk);
  // Every option, mode and dialect is described.
  for (const char* word :
       {"--format", "-m",      "--codepage",     "--dialect", "--lenient", "--bail",
        "--echo",   "--cmd",   "--version",      "--help",    "table",     "box",
        "csv",      "tsv",     "json",           "jsonl",     "markdown",  "insert",
        "dBaseIII", "dBaseIV", "dBaseV",         "dBaseVII",  "FoxPro2",   "VisualFoxPro",
        "HiPerSix", ".cpg",    "language-driver"})
    EXPECT_NE(help.str().find(word), std::string::npos) << word;
  std::ostringstream version;
  EXPECT_EQ(RunDbfsql({"--version"}, in, version, err, false, false), kExitOk);
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the version itself open.
  EXPECT_EQ(version.str().rfind("dbfsql ", 0), 0u) << version.str();
}

TEST(FolderOf, ATableFileOpensItsFolder) {
  ::xb::testing::TempDir dir;
  ::xb::testing::WriteAll(dir.File("t.DBF"), {0x03});
  // One byte is no valid table, so this passes only if FolderOf does not need to read one.
  EXPECT_EQ(FolderOf(dir.File("t.DBF")), dir.path().string());
  EXPECT_EQ(FolderOf(dir.path().string()), dir.path().string());
  // A name that is no file stays as given, so the error names what the user typed.
  EXPECT_EQ(FolderOf(dir.File("none.dbf")), dir.File("none.dbf"));
}

}  // namespace
}  // namespace xb::cli
