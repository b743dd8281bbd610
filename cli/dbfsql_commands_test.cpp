// The built dbfsql program driven by arguments and scripts: SQL and dot commands in order,
// output modes, redirection to files, .read, bail and exit statuses.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "cli/row_writer.h"
#include "cli/shell.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using testing::RunDbfsqlProgram;
using testing::TRunResult;
using ::xb::testing::TempDir;

// Text, numbers, NULL and a date in a table, and a blob from the query itself.
class DbfsqlCommands : public ::testing::Test {
 protected:
  // Builds the table in a program run of its own, so the later runs of a test find it only through
  // its files in the folder. The second NAME has a quote, a bar and a tab, because insert,
  // markdown and tsv modes each have to escape a different one of them; the NULLs in AMT and BORN
  // show how a mode writes a missing value.
  void SetUp() override {
    const TRunResult r = RunDbfsqlProgram(
        {Folder(), "create table t (ID integer, NAME char(10), AMT numeric(8,2), BORN date)",
         "insert into t values (1, 'Ann', 2.5, '1990-05-17'), (2, 'it''s|a\tb', NULL, NULL)"});
    // A fatal failure here makes googletest skip the test body, which could only fail again for
    // want of the table.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Folder() const { return dir_.path().string(); }

  // googletest makes a new fixture object for each test, so each one starts in a folder of its own
  // and may add or change tables without touching another's.
  TempDir dir_;
};

// The blob comes from a literal because the table has no such column, and ORDER BY fixes the row
// order that the exact comparisons rely on.
constexpr const char* kQuery = "select ID, NAME, AMT, BORN, x'00ff' as B from t order by ID";

TEST_F(DbfsqlCommands, EveryOutputModeWritesTheSameRows) {
  struct Case {
    const char* mode;
    std::string out;
  };
  // Table, box and markdown show the tab as one blank, so the columns stay aligned, and set the ID
  // numbers to the right. CSV ends its lines with CRLF, the other modes with LF. A NULL is empty
  // in table, box, markdown, csv and tsv, null in the JSON modes and NULL in insert, where the
  // quote in the text is doubled and the blob becomes X'00ff'.
  const Case cases[] = {
      {"table",
       "ID  NAME      AMT  BORN        B\n"
       "--  --------  ---  ----------  ----\n"
       " 1  Ann       2.5  1990-05-17  00ff\n"
       " 2  it's|a b                   00ff\n"},
      {"box",
       "\u250C\u2500\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
       "\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
       "\u2500\u2500\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
       "\u2502 ID \u2502 NAME     \u2502 AMT \u2502 BORN       \u2502 B    \u2502\n"
       "\u251C\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
       "\u2500\u253C\u2500\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
       "\u2500\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
       "\u2502  1 \u2502 Ann      \u2502 2.5 \u2502 1990-05-17 \u2502 00ff \u2502\n"
       "\u2502  2 \u2502 it's|a b \u2502     \u2502            \u2502 00ff \u2502\n"
       "\u2514\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
       "\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
       "\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n"},
      {"csv",
       "ID,NAME,AMT,BORN,B\r\n"
       "1,Ann,2.5,1990-05-17,00ff\r\n"
       "2,it's|a\tb,,,00ff\r\n"},
      {"tsv",
       "ID\tNAME\tAMT\tBORN\tB\n"
       "1\tAnn\t2.5\t1990-05-17\t00ff\n"
       "2\tit's|a\\tb\t\t\t00ff\n"},
      {"json",
       "[{\"ID\":1,\"NAME\":\"Ann\",\"AMT\":2.5,\"BORN\":\"1990-05-17\",\"B\":\"00ff\"},\n"
       "{\"ID\":2,\"NAME\":\"it's|a\\tb\",\"AMT\":null,\"BORN\":null,\"B\":\"00ff\"}]\n"},
      {"jsonl",
       "{\"ID\":1,\"NAME\":\"Ann\",\"AMT\":2.5,\"BORN\":\"1990-05-17\",\"B\":\"00ff\"}\n"
       "{\"ID\":2,\"NAME\":\"it's|a\\tb\",\"AMT\":null,\"BORN\":null,\"B\":\"00ff\"}\n"},
      {"markdown",
       "| ID  | NAME      | AMT | BORN       | B    |\n"
       "|-----|-----------|-----|------------|------|\n"
       "|   1 | Ann       | 2.5 | 1990-05-17 | 00ff |\n"
       "|   2 | it's\\|a b |     |            | 00ff |\n"},
      {"insert",
       "INSERT INTO \"table\" VALUES(1,'Ann',2.5,'1990-05-17',X'00ff');\n"
       "INSERT INTO \"table\" VALUES(2,'it''s|a\tb',NULL,NULL,X'00ff');\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const TRunResult r = RunDbfsqlProgram({"-m", c.mode, Folder(), kQuery});
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison takes in padding and line ends, so a changed column width fails here as well
    // as a changed value.
    EXPECT_EQ(r.out, c.out);
    // .mode as an argument is the same as the option.
    EXPECT_EQ(RunDbfsqlProgram({Folder(), std::string(".mode ") + c.mode, kQuery}).out, c.out);
  }
  // An empty result is still one JSON document.
  EXPECT_EQ(RunDbfsqlProgram({"-m", "json", Folder(), "select * from t where 0"}).out, "[]\n");
}

// A setting holds from its place in the argument list to the end of that run, so it must stand
// before the statement it is meant for. Each case is a new run and starts again from the defaults.
TEST_F(DbfsqlCommands, HeadersNullValueAndTheInsertTableApplyToLaterStatements) {
  const std::string q = "select NAME, AMT from t order by ID";
  struct Case {
    std::vector<std::string> commands;
    std::string out;
  };
  // In the table case the NULL text counts toward the column width: NAME is 8 wide for the second
  // row, the gap is 2 and AMT is 6 wide for (none), so Ann is followed by 5 + 2 + 3 = 10 blanks
  // before the right-aligned 2.5. The last case shows that csv is the mode when none was chosen
  // and the output is captured.
  const Case cases[] = {
      {{".headers off", q}, "Ann,2.5\r\nit's|a\tb,\r\n"},
      {{".nullvalue NULL", q}, "NAME,AMT\r\nAnn,2.5\r\nit's|a\tb,NULL\r\n"},
      {{".mode table", ".headers off", ".nullvalue '(none)'", q},
       "Ann" + std::string(10, ' ') + "2.5\nit's|a b  (none)\n"},
      {{".mode insert \"new t\"", "select ID from t where ID = 1"},
       "INSERT INTO \"new t\" VALUES(1);\n"},
      {{".mode box", ".headers off", "select ID from t where ID = 1"},
       "\u250C\u2500\u2500\u2500\u2510\n\u2502 1 \u2502\n\u2514\u2500\u2500\u2500\u2518\n"},
      {{".mode", ".mode tsv", ".mode"}, "current output mode: csv\ncurrent output mode: tsv\n"},
  };
  for (const Case& c : cases) {
    // The folder goes first because the first argument that is not an option names the database,
    // and those after it are run as commands.
    std::vector<std::string> args = {Folder()};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    const TRunResult r = RunDbfsqlProgram(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.commands[0];
  }
}

TEST_F(DbfsqlCommands, ArgumentsRunInOrderAndTheExitStatusTellsTheOutcome) {
  // The path of the table file itself, given in place of the folder, must lead to the same table.
  const std::string table_file = dir_.File("t.dbf");
  struct Case {
    std::vector<std::string> args;  // "F" stands for the folder
    // 0 when the run went well, 1 when a statement or dot command failed, 2 when the command line
    // itself is wrong; then the usage text follows the message.
    int status;
    std::string out;
    std::string err;
  };
  // The --cmd commands run before the ordinary arguments and share their settings, so .headers off
  // there also drops the header A, and a failure among them ends the run before the arguments.
  // With --echo an argument holding two statements is shown in two parts, each just before its
  // rows and closed by a semicolon even where the argument had none. A .tables pattern ignores
  // letter case, and one that matches nothing is not an error.
  const Case cases[] = {
      {{"F", ".tables", "select count(*) as N from t; select 1 as A"},
       0,
       "t\nN\r\n2\r\nA\r\n1\r\n",
       ""},
      {{table_file, "select count(*) as N from t"}, 0, "N\r\n2\r\n", ""},
      {{"F", ".tables T%", ".tables x%"}, 0, "t\n", ""},
      // Without a terminal the first failure ends the run...
      {{"F", "select 1 as A", "select * from nosuch", "select 2 as B"},
       1,
       "A\r\n1\r\n",
       "dbfsql: no such table: nosuch\n"},
      {{"F", ".schema nope", "select 2 as B"}, 1, "", "dbfsql: .schema: no such table: nope\n"},
      // ...unless bail is off: the rest runs, and the status still says something failed.
      {{"F", ".bail off", "select * from nosuch", ".indexes nope", "select 2 as B"},
       1,
       "B\r\n2\r\n",
       "dbfsql: no such table: nosuch\ndbfsql: .indexes: no such table: nope\n"},
      {{"F", ".mode xml", "select 2 as B"},
       1,
       "",
       "dbfsql: .mode: unknown mode \"xml\" (" + FormatNames() + ")\n"},
      {{"F", ".headers maybe"}, 1, "", "dbfsql: .headers: expected on or off, not \"maybe\"\n"},
      {{"F", ".once"}, 1, "", "dbfsql: .once: usage: .once FILE\n"},
      {{"F", ".frobnicate"}, 1, "", "dbfsql: unknown command .frobnicate (try .help)\n"},
      {{"F", "select 1 as A", ".quit", "select 2 as B"}, 0, "A\r\n1\r\n", ""},
      {{"--cmd", ".headers off", "--cmd", "select 0", "F", "select 1 as A"}, 0, "0\r\n1\r\n", ""},
      {{"--cmd", "select * from nosuch", "F", "select 1 as A"},
       1,
       "",
       "dbfsql: no such table: nosuch\n"},
      {{"--echo", "F", "select 1 as A;select 2 as B", ".headers off"},
       0,
       "select 1 as A;\nA\r\n1\r\nselect 2 as B;\nB\r\n2\r\n.headers off\n",
       ""},
      {{"F", "--bogus"}, 2, "", "dbfsql: unknown option --bogus\n" + UsageText() + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    // Only an argument that is exactly F is replaced, so the letter may occur inside the SQL of a
    // case.
    for (const std::string& a : c.args)
      args.push_back(a == "F" ? Folder() : a);
    const TRunResult r = RunDbfsqlProgram(args);
    SCOPED_TRACE(args.back());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Both streams are compared whole, so rows printed after a failure would be noticed. The mode
    // list and the usage text come from FormatNames and UsageText, so these cases follow a change
    // in either.
    EXPECT_EQ(r.err, c.err);
  }
  // .help names every dot command.
  const TRunResult help = RunDbfsqlProgram({Folder(), ".help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {".tables", ".schema", ".indexes", ".mode", ".headers", ".nullvalue",
                              ".output", ".once", ".read", ".timer", ".bail", ".echo", ".quit"})
    EXPECT_THAT(help.out, ::testing::HasSubstr(command));
}

TEST_F(DbfsqlCommands, TimerTellsHowLongEachStatementTook) {
  const TRunResult r =
      RunDbfsqlProgram({Folder(), ".timer on", "select 1 as A", ".timer off", "select 2 as B"});
  EXPECT_EQ(r.status, 0) << r.err;
  // MatchesRegex has to match the whole output, so this also shows that no time line follows B
  // once the timer is off. Only the digits may vary, with three of them after the point.
  EXPECT_THAT(r.out, ::testing::MatchesRegex("A\r\n1\r\nRun Time: real [0-9]+\\.[0-9]{3}\n"
                                             "B\r\n2\r\n"));
}

TEST_F(DbfsqlCommands, OutputOnceAndReadMoveRowsThroughFiles) {
  const std::string once = dir_.File("once.txt");
  const std::string output = dir_.File("out.txt");
  const std::string script = dir_.File("script.sql");
  // The temporary stream closes the file at the end of this statement, before the program reads
  // it. The script has a statement spread over two lines, a file name with quotes and one without,
  // and a last statement that ends with the file instead of a semicolon.
  std::ofstream(script, std::ios::binary) << ".mode jsonl\n"
                                             "select ID from t\n  order by ID;\n"
                                             ".once '"
                                          << once
                                          << "'\n"
                                             "select NAME from t where ID = 1;\n"
                                             "select 3 as C;\n"
                                             ".output "
                                          << output
                                          << "\n"
                                             "select 4 as D;\n"
                                             ".tables\n"
                                             ".output\n"
                                             "select 5 as E";
  const TRunResult r = RunDbfsqlProgram({Folder(), ".read " + script, "select 6 as F"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The mode set inside the file stays for the arguments after it.
  EXPECT_EQ(r.out, "{\"ID\":1}\n{\"ID\":2}\n{\"C\":3}\n{\"E\":5}\n{\"F\":6}\n");
  // .once took just the one statement after it, so C is back on standard output, while .output
  // held for both D and the .tables listing until the bare .output ended it.
  EXPECT_EQ(::xb::testing::ReadText(once), "{\"NAME\":\"Ann\"}\n");
  EXPECT_EQ(::xb::testing::ReadText(output), "{\"D\":4}\nt\n");

  // A failure inside the file ends the whole run under bail; a missing file is a failure.
  std::ofstream(script, std::ios::binary)
      << "select 1 as A;\nselect * from nosuch;\nselect 2 as B;\n";
  // The run stops at the second statement, so neither B in the file nor C among the arguments is
  // reached, and only A is printed.
  const TRunResult failed = RunDbfsqlProgram({Folder(), ".read " + script, "select 3 as C"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "A\r\n1\r\n");
  EXPECT_EQ(failed.err, "dbfsql: no such table: nosuch\n");
  const std::string missing = dir_.File("none.sql");
  const TRunResult none = RunDbfsqlProgram({Folder(), ".read " + missing});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "dbfsql: .read: cannot open \"" + missing + "\"\n");
  // The parent folders do not exist, so the file cannot be created, and the run fails at .output
  // itself, before the select.
  const TRunResult unwritable =
      RunDbfsqlProgram({Folder(), ".output " + dir_.File("no/such/dir.txt"), "select 1"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "dbfsql: .output: cannot write \"" + dir_.File("no/such/dir.txt") + "\"\n");
}

// (An empty quoted text would come back as NULL: a blank character field reads as NULL.)
TEST_F(DbfsqlCommands, ImportMakesATableFromCsvThatCsvModeWritesBackTheSame) {
  // The widths follow from the longest values. ID is NUMERIC(3,0) for -20, where the sign takes a
  // place; NAME is CHAR(11) for the second name once its outer and doubled quotes are resolved;
  // AMT is NUMERIC(5,2) for 10.25, where the point takes a place. CODE stays text because of the
  // leading zeros in 007, and the NULL in OK does not rule out LOGICAL.
  const std::string csv =
      "ID,NAME,AMT,BORN,OK,CODE\r\n"
      "1,Ann,2.5,1990-05-17,true,007\r\n"
      "-20,\"say \"\"hi\"\", x\",,,false,12\r\n"
      "3,\"two\nlines\",10.25,2001-02-03,,\r\n";
  const std::string in = dir_.File("in.csv");
  const std::string back = dir_.File("back.csv");
  // Binary mode keeps the CRLF record ends and the lone LF inside the quoted field as they are on
  // any platform; the byte comparison with the file written back depends on it.
  std::ofstream(in, std::ios::binary) << csv;
  // .once stands after .schema, so the definition stays on standard output and only the rows go to
  // the file.
  const TRunResult r =
      RunDbfsqlProgram({Folder(), ".import --csv " + in + " people", ".schema people",
                        ".once " + back, "select * from people"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("CREATE TABLE people (\n"
                                           "  ID NUMERIC(3,0),\n"
                                           "  NAME CHAR(11),\n"
                                           "  AMT NUMERIC(5,2),\n"
                                           "  BORN DATE,\n"
                                           "  OK LOGICAL,\n"
                                           "  CODE CHAR(3)\n"
                                           ");\n"));
  EXPECT_EQ(::xb::testing::ReadText(back), csv);

  // Into a table that exists: a header line picks the columns, else the first line is a row.
  const std::string rows = dir_.File("rows.csv");
  // This header lists the columns in another order than the table, so the values must go in by
  // name. The other file's first line names no column, so its six fields are a row in table order.
  std::ofstream(rows, std::ios::binary) << "NAME,ID\nBea,4\n";
  std::ofstream(in, std::ios::binary) << "5,Cy,,,,\n";
  const TRunResult more =
      RunDbfsqlProgram({Folder(), ".import " + rows + " people", ".import " + in + " people",
                        "select ID, NAME from people where ID > 3 order by ID"});
  EXPECT_EQ(more.status, 0) << more.err;
  EXPECT_EQ(more.out, "ID,NAME\r\n4,Bea\r\n5,Cy\r\n");

  // A record that does not fit leaves the table as it was.
  std::ofstream(in, std::ios::binary) << "ID,NAME\n6,Di\n7\n";
  const TRunResult bad = RunDbfsqlProgram(
      {Folder(), ".bail off", ".import " + in + " people", "select count(*) as N from people"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "N\r\n5\r\n");
  EXPECT_EQ(bad.err, "dbfsql: .import: " + in + " line 3: expected 2 fields, found 1\n");
}

TEST_F(DbfsqlCommands, ImportJsonArraysAndLinesWithTheMembersAsColumns) {
  // What json mode writes goes back in; members missing from a record are NULL, and a new
  // member met later is a column too.
  const std::string array = dir_.File("in.json");
  // The surrogate pair must join into one character of four UTF-8 bytes. The bracket inside the
  // string in TAGS must not end the nested array, whose JSON text becomes the column's value.
  std::ofstream(array, std::ios::binary)
      << "[{\"ID\":1,\"NAME\":\"Ann \\\"A\\u00e9\\ud83d\\ude00\\\"\",\"OK\":true},\n"
         " {\"ID\":2.5,\"NAME\":null,\"TAGS\":[1,{\"a\":\"]\"}]}]";
  const std::string lines = dir_.File("in.jsonl");
  // The first record has its members in another order than the columns, so they are matched by
  // name, and the blank line between the records is passed over.
  std::ofstream(lines, std::ios::binary) << "{\"NAME\":\"Cy\",\"ID\":3}\n\n{\"ID\":4}\n";
  // Options are still taken after the folder and the commands, so -m jsonl applies to the select
  // that follows it.
  const TRunResult r = RunDbfsqlProgram({Folder(), ".import --json " + array + " people",
                                         ".import --json " + lines + " people", "-m", "jsonl",
                                         "select * from people"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"ID\":1,\"NAME\":\"Ann \\\"A\xc3\xa9\xf0\x9f\x98\x80\\\"\",\"OK\":true,"
            "\"TAGS\":null}\n"
            "{\"ID\":2.5,\"NAME\":null,\"OK\":null,\"TAGS\":\"[1,{\\\"a\\\":\\\"]\\\"}]\"}\n"
            "{\"ID\":3,\"NAME\":\"Cy\",\"OK\":null,\"TAGS\":null}\n"
            "{\"ID\":4,\"NAME\":null,\"OK\":null,\"TAGS\":null}\n");

  // Broken JSON names the command, the file and the line, and adds nothing.
  std::ofstream(lines, std::ios::binary) << "{\"ID\":5}\n{\"ID\" 6}\n";
  // The first line could be read, yet the count stays at 4, two rows from each earlier file: a
  // file goes in whole or not at all.
  const TRunResult bad =
      RunDbfsqlProgram({Folder(), ".bail off", ".import --json " + lines + " people",
                        "select count(*) as N from people"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "N\r\n4\r\n");
  EXPECT_EQ(bad.err, "dbfsql: .import: " + lines + " line 2: expected ':'\n");
}

TEST_F(DbfsqlCommands, APipedScriptTakesDotCommandsAndBailSettings) {
  // With no command after the folder the program takes its commands from standard input. .bail off
  // has to come before the failing select, or the run would end there and the last row, 2, would
  // be missing.
  const std::string input =
      ".mode insert people\n"
      "select ID, NAME from t where ID = 1;\n"
      ".bail off\n"
      "select * from nosuch;\n"
      ".headers off\n"
      ".mode csv\n"
      "select ID from t where ID = 2;\n";
  const TRunResult r = RunDbfsqlProgram({Folder()}, &input);
  // The last select succeeds, yet the status is still 1, because one failure counts to the end of
  // the run.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "INSERT INTO \"people\" VALUES(1,'Ann');\n2\r\n");
  EXPECT_EQ(r.err, "dbfsql: no such table: nosuch\n");
}

}  // namespace
}  // namespace xb::cli
