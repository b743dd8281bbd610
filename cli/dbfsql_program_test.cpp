// The built dbfsql program end to end on tables written into a temporary folder:
// formats, statements from the argument and from standard input, errors, code pages.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "cli/table_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using testing::EmptyDbt;
using testing::Field;
using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::TableImage;
using testing::TRunResult;
using ::xb::testing::ReadAll;
using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

// Fields of types N, C, D, L and M together, so a single select * shows how a number, text, a
// date, a logical value and a memo are printed.
const std::vector<Field> kTaskFields = {
    {"ID", 'N', 5}, {"NAME", 'C', 10}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"NOTE", 'M', 10}};

// Gives each test a folder of its own holding an empty task table. Runs of the program within one
// test share that folder, so a later run sees the records an earlier one stored.
class DbfsqlProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(dir_.File("task.dbf"), TableImage(kTaskFields, {}));
    // The NOTE field is a memo, whose text is kept outside the .dbf, so the table needs this file
    // beside it.
    WriteAll(dir_.File("task.dbt"), EmptyDbt());
  }
  std::string Folder() const { return dir_.path().string(); }

  TempDir dir_;
};

// The semicolon inside the quoted NOTE text must not end the statement, and the real line break in
// it comes back as the escape \n. OK is given as 1 and printed as true because the field is
// logical. Columns the second insert leaves out come back as null, and order by puts -2 first
// although it was inserted last.
TEST_F(DbfsqlProgram, InsertsPrintNothingAndQueriesPrintTypedJsonLines) {
  const TRunResult r = RunDbfsqlProgram(
      {"--format", "jsonl", Folder(),
       "insert into task (ID, NAME, BORN, OK, NOTE) values (1, 'Ann', '1990-05-17', 1, "
       "'line1\n\"two\";');"
       "insert into task (ID, NAME) values (-2, 'Bo, Jr');"
       "select * from task order by ID"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"ID\":-2,\"NAME\":\"Bo, Jr\",\"BORN\":null,\"OK\":null,\"NOTE\":null}\n"
            "{\"ID\":1,\"NAME\":\"Ann\",\"BORN\":\"1990-05-17\",\"OK\":true,"
            "\"NOTE\":\"line1\\n\\\"two\\\";\"}\n");
}

// The test captures standard output, so the program does not see a terminal and no --format is
// needed to get CSV. Lines end in CR LF, quotes inside a value are doubled, and the null BORN
// leaves nothing after the last comma. Each query prints its own header, while the insert prints
// nothing.
TEST_F(DbfsqlProgram, CsvIsTheDefaultWhenOutputIsNotATerminal) {
  const TRunResult r = RunDbfsqlProgram(
      {Folder(),
       "insert into task (ID, NAME) values (7, 'say \"hi\"'); select ID, NAME, BORN "
       "from task; select count(*) as N from task"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID,NAME,BORN\r\n7,\"say \"\"hi\"\"\",\r\nN\r\n1\r\n");
}

// A column is as wide as its longest entry: 100 makes ID three wide, so 1 gets two leading blanks.
// Numbers align right and text left, two blanks separate the columns, and the last column has no
// trailing blanks.
TEST_F(DbfsqlProgram, TableFormatAlignsForPeople) {
  const TRunResult r = RunDbfsqlProgram(
      {"--format", "table", Folder(),
       "insert into task (ID, NAME) values (1, 'Ann'); insert into task (ID, NAME) values "
       "(100, 'Bo'); select ID, NAME from task"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID   NAME\n---  ----\n  1  Ann\n100  Bo\n");
}

TEST_F(DbfsqlProgram, StatementsAreReadFromStandardInputWithoutAPrompt) {
  // Three things could split this input wrongly: the semicolon in 'x;y', the one in the comment,
  // and a statement that runs over two lines. The last select has no semicolon and must still run
  // when the input ends.
  const std::string input =
      "insert into task (ID, NAME)\n values (3, 'x;y');\n-- a comment; not a statement\n"
      "select NAME from task;\nselect ID from task";
  const TRunResult r = RunDbfsqlProgram({"--format", "csv", Folder()}, &input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME\r\nx;y\r\nID\r\n3\r\n");
}

TEST_F(DbfsqlProgram, TheFirstFailingStatementStopsTheRunWithStatusOne) {
  const TRunResult r =
      RunDbfsqlProgram({"--format", "csv", Folder(),
                        "select 1 as A; select * from nosuch; insert into task (ID) values (9)"});
  EXPECT_EQ(r.status, 1);
  // Rows printed before the failure stay in the output.
  EXPECT_EQ(r.out, "A\r\n1\r\n");
  EXPECT_EQ(r.err, "dbfsql: no such table: nosuch\n");
  // The insert after the failure did not run.
  EXPECT_EQ(RunDbfsqlProgram({"--format", "csv", Folder(), "select count(*) as N from task"}).out,
            "N\r\n0\r\n");

  // The same rule for statements from standard input: B is printed and C is not. Only the start of
  // the message is compared, so the test does not depend on how the syntax error is worded.
  const std::string input = "select 2 as B;\nselect bad syntax here;\nselect 3 as C;\n";
  const TRunResult piped = RunDbfsqlProgram({"--format", "csv", Folder()}, &input);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "B\r\n2\r\n");
  EXPECT_THAT(piped.err, ::testing::StartsWith("dbfsql: "));
}

// --readonly: queries run, and every change (records or structure) fails without touching
// a byte of the folder.
TEST_F(DbfsqlProgram, ReadOnlyRefusesEveryChangeAndWritesNothing) {
  // Runs without --readonly, so that the update and the delete below have a record they could
  // change.
  ASSERT_EQ(RunDbfsqlProgram({Folder(), "insert into task (ID, NAME) values (1, 'Ann')"}).status,
            0);
  const std::vector<std::uint8_t> before = ReadAll(dir_.File("task.dbf"));
  for (const char* change : {"insert into task (ID) values (2)", "update task set NAME = 'x'",
                             "delete from task", "PACK task", "ALTER TABLE task ADD X CHAR(2)",
                             "CREATE TABLE t2 (A CHAR(1))", "DROP TABLE task"}) {
    SCOPED_TRACE(change);
    const TRunResult r = RunDbfsqlProgram({"--readonly", Folder(), change});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("dbfsql: "));
  }
  // The byte comparison covers the changes aimed at task; CREATE TABLE would leave task alone, so
  // the new file is looked for separately.
  EXPECT_EQ(ReadAll(dir_.File("task.dbf")), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t2.dbf")));
  const TRunResult r =
      RunDbfsqlProgram({"--readonly", "--format", "csv", Folder(), "select NAME from task"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME\r\nAnn\r\n");
}

// The query reads no table, so the error can only come from setting up the connection with the
// given dialect.
TEST_F(DbfsqlProgram, AnUnknownDialectFailsAtConnect) {
  const TRunResult r = RunDbfsqlProgram({"--dialect", "dBaseX", Folder(), "select 1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbfsql: Invalid value \"dBaseX\" for option \"DBFFormat\"\n");
}

// As above, select 1 needs nothing from the folder, yet the run must fail before it prints a row.
TEST_F(DbfsqlProgram, AMissingFolderFailsAtConnect) {
  const std::string missing = Folder() + "/nothere";
  const TRunResult r = RunDbfsqlProgram({missing, "select 1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dbfsql: \"" + missing + "\" is not a valid path\n");
}

TEST(DbfsqlCodePage, TableTextIsDecodedFromTheCodePageIntoUtf8) {
  TempDir dir;
  // "Zé" in CP1252 and in CP866 ("Ж" is 0x86 there).
  WriteAll(dir.File("t.dbf"), TableImage({{"NAME", 'C', 6}}, {"Z\xE9", "\x86"}));
  const TRunResult latin = RunDbfsqlProgram(
      {"--format", "jsonl", "--codepage", "CP1252", dir.path().string(), "select * from t"});
  EXPECT_EQ(latin.status, 0) << latin.err;
  // Byte 0x86 is a dagger in CP1252, which is E2 80 A0 in UTF-8.
  EXPECT_EQ(latin.out, "{\"NAME\":\"Z\xC3\xA9\"}\n{\"NAME\":\"\xE2\x80\xA0\"}\n");
  // The same file read through the other page: 0xE9 becomes the Cyrillic letter D1 89 instead of
  // C3 A9. The options are written with an equals sign here, so both spellings are covered.
  const TRunResult cyrillic = RunDbfsqlProgram(
      {"--format=jsonl", "--codepage=CP866", dir.path().string(), "select NAME from t"});
  EXPECT_EQ(cyrillic.status, 0) << cyrillic.err;
  EXPECT_EQ(cyrillic.out, "{\"NAME\":\"Z\xD1\x89\"}\n{\"NAME\":\"\xD0\x96\"}\n");

  // The page is checked even though the query decodes no table text.
  const TRunResult unknown =
      RunDbfsqlProgram({"--codepage", "NO-SUCH-PAGE", dir.path().string(), "select 1"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("NO-SUCH-PAGE"));
}

TEST(DbfsqlCodePage, ColumnNamesAreDecodedFromTheCodePageIntoUtf8) {
  TempDir dir;
  // Field names "NAMÉ" in CP1252 and "ЖУК" in CP866, as other programs write them.
  WriteAll(dir.File("t.dbf"), TableImage({{"NAM\xC9", 'C', 4}}, {"a"}));
  // The two tables share a folder but are queried in separate runs, since --codepage applies to a
  // whole run.
  WriteAll(dir.File("r.dbf"), TableImage({{"\x86\x93\x8A", 'C', 4}}, {"b"}));
  const TRunResult latin = RunDbfsqlProgram(
      {"--format", "jsonl", "--codepage", "CP1252", dir.path().string(), "select * from t"});
  EXPECT_EQ(latin.status, 0) << latin.err;
  EXPECT_EQ(latin.out, "{\"NAM\xC3\x89\":\"a\"}\n");
  // A value written back through the column (the statement is UTF-8 whatever the table's
  // code page), and the table format's header line.
  const TRunResult cyrillic =
      RunDbfsqlProgram({"--format", "jsonl", "--codepage", "CP866", dir.path().string(),
                        "update r set [\xD0\x96\xD0\xA3\xD0\x9A] = 'c'; select * from r"});
  EXPECT_EQ(cyrillic.status, 0) << cyrillic.err;
  EXPECT_EQ(cyrillic.out, "{\"\xD0\x96\xD0\xA3\xD0\x9A\":\"c\"}\n");
  const TRunResult table = RunDbfsqlProgram(
      {"--format", "table", "--codepage", "CP866", dir.path().string(), "select * from r"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("\xD0\x96\xD0\xA3\xD0\x9A"));
  // The UTF-8 form of the name is D0 96 D0 A3 D0 9A, which holds no byte 0x86, so finding one
  // would mean that the raw field name reached the screen.
  EXPECT_THAT(table.out, ::testing::Not(HasSubstr("\x86")));
}

}  // namespace
}  // namespace xb::cli
