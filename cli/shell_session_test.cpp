// The prompt session of TShell, run in this process on a temporary folder: prompts,
// dot commands, statements over several lines, and errors that do not end the session.

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/shell.h"
#include "cli/table_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

// Feeds whole sessions to TShell through string streams and compares what it prints, prompts
// included. SetUp fills a new folder with two tables and a text file, and Run builds a new shell
// on that folder for each call. The streams out_ and err_ outlive a call, so a test that runs
// several sessions clears them in between. Input is not echoed into the output, which is why
// commands that print nothing leave prompts side by side in the expected text.
class ShellSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first four characters of a row are ID and the rest is NAME, so the rows are 1/Ann and
    // 2/Bo. Several tests depend on these values and on the count of 2.
    WriteAll(dir_.File("task.dbf"),
             testing::TableImage({{"ID", 'N', 4}, {"NAME", 'C', 8}}, {"   1Ann", "   2Bo"}));
    // An upper-case extension and no rows: the table must still be listed, as Other.
    WriteAll(dir_.File("Other.DBF"), testing::TableImage({{"X", 'L', 1}}, {}));
    WriteAll(dir_.File("notes.txt"), {});
  }

  // Runs `input` as a prompt session (or not); returns the exit status.
  int Run(const std::string& input, bool interactive, bool lenient = false, bool progress = false) {
    TShellOptions options;
    options.folder = dir_.path().string();
    options.lenient = lenient;
    options.progress = progress;
    // CSV is fixed for all sessions: result rows end in \r\n, while the text of dot commands ends
    // in \n.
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
  // The table declares no code page (language-driver byte 0).
  EXPECT_THAT(text, HasSubstr("dbfsql> CREATE TABLE task (\n"
                              "  ID NUMERIC(4,0),\n"
                              "  NAME CHAR(8)\n"
                              ");\n"
                              "-- dialect: dBaseIII\n"
                              "-- code page: UTF-8 (system code page)\n"
                              "-- memo file: none\n"
                              "-- index file: none\n"
                              "dbfsql> "));
  // The text file in the folder must not be taken for a table.
  EXPECT_EQ(text.find("notes"), std::string::npos);
  EXPECT_EQ(text.find("1\r\n"), std::string::npos) << "a statement ran after .quit";
}

TEST_F(ShellSession, TablesMarksUnreadableTablesAndSkippedFilesAreReportedOnce) {
  // One byte is too short for a table header, so this file is listed with its reading error. The
  // next file is well formed but has a name SQLite keeps for itself.
  WriteAll(dir_.File("broken.dbf"), {0x03});
  WriteAll(dir_.File("sqlite_sequence.dbf"), testing::TableImage({{"X", 'L', 1}}, {}));
  // The statement between the two listings gives the shell a further chance to repeat its report
  // of the skipped file.
  EXPECT_EQ(Run(".tables\nselect count(*) as N from task;\n.tables\n", true), kExitOk);
  const std::string skipped =
      "dbfsql: file sqlite_sequence.dbf is not a table: the name \"sqlite_sequence\" is "
      "reserved for SQLite's own tables; rename the file\n";
  // The whole error text is compared, so a second report would fail here. The listing in the
  // output, by contrast, repeats the note each time.
  EXPECT_EQ(err_.str(), skipped);
  // Upper-case letters sort before lower-case ones here, so Other precedes broken. The skipped
  // file comes after the tables.
  const std::string tables =
      "Other\n"
      "broken  (unreadable: Error: FileStream.Size 1, readed 1)\n"
      "task\n"
      "(file sqlite_sequence.dbf skipped: the name \"sqlite_sequence\" is reserved for SQLite's "
      "own tables; rename the file)\n";
  EXPECT_EQ(out_.str(), "dbfsql> " + tables + "dbfsql> N\r\n2\r\ndbfsql> " + tables + "dbfsql> \n");
}

TEST_F(ShellSession, SchemaWithoutATableShowsEveryTableAndWhyOneCannotBeRead) {
  WriteAll(dir_.File("broken.dbf"), {0x03});
  // Visual FoxPro: NAME nullable, CODE not; the null flags field is the table's own.
  WriteAll(
      dir_.File("vfp.dbf"),
      testing::VisualFoxProImage(
          {{"NAME", 'C', 10, 0, 0x02}, {"CODE", 'C', 4}, {"_NullFlags", '0', 1, 0, 0x05}}, {}));
  // Unknown names are reported as errors, yet the session still ends with kExitOk because it is
  // interactive and bail is off.
  EXPECT_EQ(Run(".schema\n.schema nope\n.indexes nope\n", true), kExitOk);
  // The unreadable table becomes a comment line and the listing goes on. In vfp only CODE gets NOT
  // NULL, and the flags field is left out. The prompts at the end belong to the two failed
  // commands and the end of input.
  EXPECT_EQ(out_.str(),
            "dbfsql> CREATE TABLE Other (\n"
            "  X LOGICAL\n"
            ");\n"
            "-- dialect: dBaseIII\n"
            "-- code page: UTF-8 (system code page)\n"
            "-- memo file: none\n"
            "-- index file: none\n"
            "\n"
            "-- table broken cannot be read: Error: FileStream.Size 1, readed 1\n"
            "\n"
            "CREATE TABLE task (\n"
            "  ID NUMERIC(4,0),\n"
            "  NAME CHAR(8)\n"
            ");\n"
            "-- dialect: dBaseIII\n"
            "-- code page: UTF-8 (system code page)\n"
            "-- memo file: none\n"
            "-- index file: none\n"
            "\n"
            "CREATE TABLE vfp (\n"
            "  NAME CHAR(10),\n"
            "  CODE CHAR(4) NOT NULL\n"
            ");\n"
            "-- dialect: VisualFoxPro\n"
            "-- code page: CP1252 (language driver 0x03)\n"
            "-- memo file: none\n"
            "-- index file: none\n"
            "dbfsql> dbfsql> dbfsql> \n");
  EXPECT_EQ(err_.str(),
            "dbfsql: .schema: no such table: nope\n"
            "dbfsql: .indexes: no such table: nope\n");
}

// A real table with a CDX whose tags are unique, descending, filtered or on an expression.
TEST_F(ShellSession, SchemaAndIndexesOfACorpusTableWithTags) {
  XB_SKIP_WITHOUT_CORPUS();
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
    const std::filesystem::path target = dir_.path() / (std::string("vfp_types") + ext);
    std::filesystem::copy_file(::xb::testing::CorpusDir() / "harbour-made" / target.filename(),
                               target);
    // copy_file carries over the permissions of the source, so copies of read-only corpus files
    // are made writable here.
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  // TASK finds the table task whatever the case. It has no index, so only the header line is
  // expected for it.
  EXPECT_EQ(Run(".indexes vfp_types\n.indexes TASK\n.schema vfp_types\n", true), kExitOk);
  EXPECT_EQ(err_.str(), "");
  const std::string text = out_.str();
  EXPECT_THAT(text, HasSubstr("dbfsql> table,tag,key,for,unique,descending\r\n"
                              "vfp_types,CODE,CODE,,yes,no\r\n"
                              "vfp_types,ID,ID,,no,no\r\n"
                              "vfp_types,LIVEQTY,QTY,!DELETED() .AND. QTY > 0,no,yes\r\n"
                              "vfp_types,PRICE,PRICE,,no,yes\r\n"
                              "vfp_types,QTY,QTY,.NOT.DELETED(),no,no\r\n"
                              "vfp_types,RATIO,RATIO,,no,no\r\n"
                              "vfp_types,STAMP,STAMP,,no,no\r\n"
                              "vfp_types,UCODE,UPPER(CODE),,yes,yes\r\n"
                              "dbfsql> table,tag,key,for,unique,descending\r\n"
                              "dbfsql> CREATE TABLE vfp_types (\n"
                              "  ID AUTOINC,\n"));
  // Tags on a plain column without filter or uniqueness appear as CREATE INDEX statements, while
  // the unique tag CODE is given as a comment.
  EXPECT_THAT(text, HasSubstr(");\n"
                              "CREATE INDEX ID ON vfp_types (ID);\n"
                              "CREATE INDEX RATIO ON vfp_types (RATIO);\n"
                              "CREATE INDEX STAMP ON vfp_types (STAMP);\n"
                              "-- tag CODE: KEY CODE UNIQUE\n"));
  EXPECT_THAT(text, HasSubstr("-- index file: vfp_types.cdx\n"));
}

TEST_F(ShellSession, LenientShowsUndecodableValuesAsNullAndSaysHowMany) {
  // Records 2 and 3 hold text that does not read as a number: one has a thousands comma, the other
  // has letters.
  WriteAll(dir_.File("bad.dbf"),
           testing::TableImage({{"N", 'N', 8}}, {"       1", "1,200.00", "xx", "       4"}));
  // Without lenient the first bad value fails the run, and the message names the table, file,
  // record, field and raw bytes.
  EXPECT_EQ(Run("select * from bad", false), kExitFailed);
  EXPECT_THAT(err_.str(), HasSubstr("table \"bad\" (bad.dbf): "));
  EXPECT_THAT(err_.str(), HasSubstr(", record 2, field N, bytes \"1,200.00\"\n"));
  out_.str("");
  err_.str("");
  // The count does not need the values of N, so only the first and third statements report
  // unreadable values, two each.
  EXPECT_EQ(Run("select * from bad; select count(*) as C from bad; select N from bad", false, true),
            kExitOk);
  // The empty lines between 1 and 4 are the two NULLs.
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
  // The first statement takes three lines, so two continuation prompts come before its result. The
  // failed select and .bogus print only to the error stream, hence the prompts in a row before N.
  EXPECT_EQ(out_.str(),
            "dbfsql>    ...>    ...> NAME\r\nBo\r\n"
            "dbfsql> dbfsql> dbfsql> N\r\n2\r\n"
            "dbfsql> \n");
  EXPECT_EQ(err_.str(),
            "dbfsql: no such column: nope\n"
            "dbfsql: unknown command .bogus (try .help)\n");
}

TEST_F(ShellSession, WithoutATerminalThereIsNoPromptAndTheFirstErrorEndsTheRun) {
  // Bail is the caller's choice (RunDbfsql turns it on without a terminal).
  auto run = [&](const std::string& input, bool bail) {
    // The lambda is called three times on the same streams, so each call starts by emptying them.
    out_.str("");
    err_.str("");
    TShellOptions options;
    options.folder = dir_.path().string();
    options.bail = bail;
    TShell shell(options, TOutputFormat::kCsv, out_, err_);
    shell.Connect();
    std::istringstream in(input);
    return shell.RunStream(in, false);
  };
  // The failing select shares its line with a good one, and the last statement has no semicolon,
  // so it can run only at the end of input.
  const std::string script =
      ".tables\nselect ID from task where ID = 1; select nope from task;\n.bogus\nselect 2 as B";
  // With bail the run stops at the failed select: the rows before it stay printed, and .bogus is
  // never reached or reported.
  EXPECT_EQ(run(script, true), kExitFailed);
  EXPECT_EQ(out_.str(), "Other\ntask\nID\r\n1\r\n");
  EXPECT_EQ(err_.str(), "dbfsql: no such column: nope\n");
  // Without bail every error is told and the run goes on, but still fails.
  EXPECT_EQ(run(script, false), kExitFailed);
  EXPECT_EQ(out_.str(), "Other\ntask\nID\r\n1\r\nB\r\n2\r\n");
  EXPECT_EQ(err_.str(),
            "dbfsql: no such column: nope\ndbfsql: unknown command .bogus (try .help)\n");
  // A dot command only starts a line outside a statement: here it is part of the string.
  EXPECT_EQ(run("select 'a\n.tables' as S;", true), kExitOk);
  EXPECT_EQ(out_.str(), "S\r\n\"a\n.tables\"\r\n");
}

TEST_F(ShellSession, BailAtThePromptEndsTheSessionAndQuitInAReadFileEndsItToo) {
  // The second prompt reads the failing select, and no third one follows: the session is over
  // before "select 1" is read.
  EXPECT_EQ(Run(".bail on\nselect nope from task;\nselect 1 as A;\n", true), kExitFailed);
  EXPECT_EQ(out_.str(), "dbfsql> dbfsql> ");
  EXPECT_EQ(err_.str(), "dbfsql: no such column: nope\n");
  out_.str("");
  err_.str("");
  const std::string script = dir_.File("quit.sql");
  WriteAll(script, {'.', 'q', 'u', 'i', 't', '\n'});
  // .quit inside the file must stop the outer session as well, so the select after .read does not
  // run and only one prompt is printed.
  EXPECT_EQ(Run(".read " + script + "\nselect 1 as A;\n", true), kExitOk);
  EXPECT_EQ(out_.str(), "dbfsql> ");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ShellSession, TablesFollowDDLStatementsOfTheSession) {
  // The flags are interactive, not lenient, and progress on.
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
  // After the delete and the pack only Rome is left of the two inserted rows.
  EXPECT_THAT(text, HasSubstr("NAME\r\nRome\r\n"));
  // The new table shows up in the first listing; the dropped one is gone from the second, and its
  // file is gone from the folder.
  EXPECT_THAT(text, HasSubstr("dbfsql> Other\ncity\ntask\n"));
  EXPECT_THAT(text, HasSubstr("dbfsql> Other\ncity\ndbfsql> "));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("task.dbf")));
}

TEST_F(ShellSession, WithoutTheLineEditingLibraryThePromptReadsPlainLines) {
  TShellOptions options;
  options.folder = dir_.path().string();
  TShell shell(options, TOutputFormat::kCsv, out_, err_);
  shell.Connect();
  std::istringstream in("select ID from task\n where ID = 2;\n");
  // The name is one that no library should have, so loading fails. That is only a notice on the
  // error stream: the session goes on with prompts and ends with kExitOk.
  EXPECT_EQ(shell.RunEditing(in, "libxb-no-such-editor.so.0"), kExitOk);
  EXPECT_EQ(err_.str(),
            "dbfsql: Cannot load line editing library: libxb-no-such-editor.so.0; lines are "
            "read without editing or history\n");
  EXPECT_EQ(out_.str(), "dbfsql>    ...> ID\r\n2\r\ndbfsql> \n");
}

}  // namespace
}  // namespace xb::cli
