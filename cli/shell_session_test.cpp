// The prompt session of TShell, run in this process on a temporary folder: prompts,
// dot commands, statements over several lines, and errors that do not end the session.

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/shell.h"
#include "cli/test_tables.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

class ShellSession : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(dir_.File("task.dbf"),
             testing::TableImage({{"ID", 'N', 4}, {"NAME", 'C', 8}}, {"   1Ann", "   2Bo"}));
    WriteAll(dir_.File("Other.DBF"), testing::TableImage({{"X", 'L', 1}}, {}));
    WriteAll(dir_.File("notes.txt"), {});
  }

  // Runs `input` as a prompt session (or not); returns the exit status.
  int Run(const std::string& input, bool interactive, bool lenient = false, bool progress = false) {
    TShellOptions options;
    options.folder = dir_.path().string();
    options.lenient = lenient;
    options.progress = progress;
    TShell shell(options, TOutputFormat::kCsv, out_, err_);
    shell.Connect();
    std::istringstream in(input);
    return shell.RunStream(in, interactive);
  }

  TempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ShellSession, DotCommandsListTablesAndColumnsAndQuitEndsTheSession) {
  EXPECT_EQ(Run(".tables\n.schema task\n.quit\nselect 1;\n", true), kExitOk);
  EXPECT_EQ(err_.str(), "");
  const std::string text = out_.str();
  EXPECT_THAT(text, HasSubstr("dbfsql> Other\ntask\n"));
  EXPECT_THAT(text, HasSubstr("ID"));
  EXPECT_THAT(text, HasSubstr("NAME"));
  // The table declares no code page (language-driver byte 0).
  EXPECT_THAT(text, HasSubstr("code page: UTF-8 (system code page)\n"));
  EXPECT_EQ(text.find("notes"), std::string::npos);
  EXPECT_EQ(text.find("1\r\n"), std::string::npos) << "a statement ran after .quit";
}

TEST_F(ShellSession, TablesMarksUnreadableTablesAndSkippedFilesAreReportedOnce) {
  WriteAll(dir_.File("broken.dbf"), {0x03});
  WriteAll(dir_.File("sqlite_sequence.dbf"), testing::TableImage({{"X", 'L', 1}}, {}));
  EXPECT_EQ(Run(".tables\nselect count(*) as N from task;\n.tables\n", true), kExitOk);
  const std::string skipped =
      "dbfsql: file sqlite_sequence.dbf is not a table: the name \"sqlite_sequence\" is "
      "reserved for SQLite's own tables; rename the file\n";
  EXPECT_EQ(err_.str(), skipped);
  const std::string tables =
      "Other\n"
      "broken  (unreadable: Error: FileStream.Size 1, readed 1)\n"
      "task\n"
      "(file sqlite_sequence.dbf skipped: the name \"sqlite_sequence\" is reserved for SQLite's "
      "own tables; rename the file)\n";
  EXPECT_EQ(out_.str(), "dbfsql> " + tables + "dbfsql> N\r\n2\r\ndbfsql> " + tables + "dbfsql> \n");
}

TEST_F(ShellSession, LenientShowsUndecodableValuesAsNullAndSaysHowMany) {
  WriteAll(dir_.File("bad.dbf"),
           testing::TableImage({{"N", 'N', 8}}, {"       1", "1,200.00", "xx", "       4"}));
  EXPECT_EQ(Run("select * from bad", false), kExitFailed);
  EXPECT_THAT(err_.str(), HasSubstr("table \"bad\" (bad.dbf): "));
  EXPECT_THAT(err_.str(), HasSubstr(", record 2, field N, bytes \"1,200.00\"\n"));
  out_.str("");
  err_.str("");
  EXPECT_EQ(Run("select * from bad; select count(*) as C from bad; select N from bad", false, true),
            kExitOk);
  EXPECT_EQ(out_.str(), "N\r\n1\r\n\r\n\r\n4\r\nC\r\n4\r\nN\r\n1\r\n\r\n\r\n4\r\n");
  EXPECT_EQ(err_.str(),
            "2 values could not be read and were shown as NULL\n"
            "2 values could not be read and were shown as NULL\n");
}

TEST_F(ShellSession, PragmasThatSetAValueRunWithoutRows) {
  EXPECT_EQ(Run("pragma x=1; pragma cache_size=100; pragma cache_size;", false), kExitOk);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "cache_size\r\n100\r\n");
}

TEST_F(ShellSession, StatementsSpanLinesAndErrorsDoNotEndTheSession) {
  EXPECT_EQ(Run("select NAME\nfrom task\nwhere ID = 2;\nselect nope from task;\n.bogus\n"
                "select count(*) as N from task;\n",
                true),
            kExitOk);
  EXPECT_EQ(out_.str(),
            "dbfsql>    ...>    ...> NAME\r\nBo\r\n"
            "dbfsql> dbfsql> dbfsql> N\r\n2\r\n"
            "dbfsql> \n");
  EXPECT_EQ(err_.str(),
            "dbfsql: no such column: nope\n"
            "dbfsql: unknown command .bogus (try .help)\n");
}

TEST_F(ShellSession, WithoutATerminalThereIsNoPromptAndTheFirstErrorEndsTheRun) {
  EXPECT_EQ(Run(".tables\nselect ID from task where ID = 1; select 2 as B", false), kExitFailed);
  EXPECT_EQ(out_.str(), "");  // ".tables" is SQL here, and fails first
  EXPECT_THAT(err_.str(), HasSubstr("dbfsql: "));
  out_.str("");
  err_.str("");
  EXPECT_EQ(Run("select ID from task where ID = 1; select 2 as B", false), kExitOk);
  EXPECT_EQ(out_.str(), "ID\r\n1\r\nB\r\n2\r\n");
}

TEST_F(ShellSession, TablesFollowDDLStatementsOfTheSession) {
  EXPECT_EQ(Run("create table city (NAME char(10));\n"
                "insert into city (NAME) values ('Oslo'), ('Rome');\n"
                "delete from city where NAME = 'Oslo';\n"
                "pack city;\n"
                "select NAME from city;\n"
                ".tables\n"
                "drop table task;\n"
                ".tables\n",
                true, false, true),
            kExitOk);
  // Quick statements show no progress line.
  EXPECT_EQ(err_.str(), "");
  const std::string text = out_.str();
  EXPECT_THAT(text, HasSubstr("NAME\r\nRome\r\n"));
  EXPECT_THAT(text, HasSubstr("dbfsql> Other\ncity\ntask\n"));
  EXPECT_THAT(text, HasSubstr("dbfsql> Other\ncity\ndbfsql> "));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("task.dbf")));
}

}  // namespace
}  // namespace xb::cli
