// The built dbfsql program end to end on tables written into a temporary folder:
// formats, statements from the argument and from standard input, errors, code pages.

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dbfsql_run.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::TRunResult;
using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

struct Field {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

// A dBase III table image (version 0x83 when it has a memo field) holding `records`,
// each given as the record bytes after the deletion flag.
std::vector<std::uint8_t> TableImage(const std::vector<Field>& fields,
                                     const std::vector<std::string>& records) {
  bool memo = false;
  int record_length = 1;
  for (const Field& f : fields) {
    record_length += f.length;
    memo = memo || f.type == 'M';
  }
  const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header_length), 0);
  out[0] = memo ? 0x83 : 0x03;
  out[1] = 124;
  out[2] = 1;
  out[3] = 1;
  out[4] = static_cast<std::uint8_t>(records.size());
  out[8] = static_cast<std::uint8_t>(header_length);
  out[9] = static_cast<std::uint8_t>(header_length >> 8);
  out[10] = static_cast<std::uint8_t>(record_length);
  out[11] = static_cast<std::uint8_t>(record_length >> 8);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = &out[32 + 32 * i];
    for (std::size_t k = 0; k < fields[i].name.size(); ++k)
      d[k] = static_cast<std::uint8_t>(fields[i].name[k]);
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    d[16] = static_cast<std::uint8_t>(fields[i].length);
    d[17] = static_cast<std::uint8_t>(fields[i].decimals);
  }
  out.back() = 0x0D;
  for (const std::string& r : records) {
    out.push_back(' ');
    std::string bytes = r;
    bytes.resize(static_cast<std::size_t>(record_length - 1), ' ');
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.push_back(0x1A);
  return out;
}

// An empty dBase III memo file: next free block 1.
std::vector<std::uint8_t> EmptyDbt() {
  std::vector<std::uint8_t> out(512, 0);
  out[0] = 1;
  out[16] = 3;
  return out;
}

const std::vector<Field> kTaskFields = {
    {"ID", 'N', 5}, {"NAME", 'C', 10}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"NOTE", 'M', 10}};

class DbfsqlProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(dir_.File("task.dbf"), TableImage(kTaskFields, {}));
    WriteAll(dir_.File("task.dbt"), EmptyDbt());
  }
  std::string Folder() const { return dir_.path().string(); }

  TempDir dir_;
};

TEST_F(DbfsqlProgram, InsertsPrintNothingAndQueriesPrintTypedJsonLines) {
  const TRunResult r = RunDbfsqlProgram(
      {"--format", "json", Folder(),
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

TEST_F(DbfsqlProgram, CsvIsTheDefaultWhenOutputIsNotATerminal) {
  const TRunResult r = RunDbfsqlProgram(
      {Folder(),
       "insert into task (ID, NAME) values (7, 'say \"hi\"'); select ID, NAME, BORN "
       "from task; select count(*) as N from task"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID,NAME,BORN\r\n7,\"say \"\"hi\"\"\",\r\nN\r\n1\r\n");
}

TEST_F(DbfsqlProgram, TableFormatAlignsForPeople) {
  const TRunResult r = RunDbfsqlProgram(
      {"--format", "table", Folder(),
       "insert into task (ID, NAME) values (1, 'Ann'); insert into task (ID, NAME) values "
       "(100, 'Bo'); select ID, NAME from task"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID   NAME\n---  ----\n  1  Ann\n100  Bo\n");
}

TEST_F(DbfsqlProgram, StatementsAreReadFromStandardInputWithoutAPrompt) {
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
  EXPECT_EQ(r.out, "A\r\n1\r\n");
  EXPECT_EQ(r.err, "dbfsql: no such table: nosuch\n");
  // The insert after the failure did not run.
  EXPECT_EQ(RunDbfsqlProgram({"--format", "csv", Folder(), "select count(*) as N from task"}).out,
            "N\r\n0\r\n");

  const std::string input = "select 2 as B;\nselect bad syntax here;\nselect 3 as C;\n";
  const TRunResult piped = RunDbfsqlProgram({"--format", "csv", Folder()}, &input);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "B\r\n2\r\n");
  EXPECT_THAT(piped.err, ::testing::StartsWith("dbfsql: "));
}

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
      {"--format", "json", "--codepage", "CP1252", dir.path().string(), "select * from t"});
  EXPECT_EQ(latin.status, 0) << latin.err;
  EXPECT_EQ(latin.out, "{\"NAME\":\"Z\xC3\xA9\"}\n{\"NAME\":\"\xE2\x80\xA0\"}\n");
  const TRunResult cyrillic = RunDbfsqlProgram(
      {"--format=json", "--codepage=CP866", dir.path().string(), "select NAME from t"});
  EXPECT_EQ(cyrillic.status, 0) << cyrillic.err;
  EXPECT_EQ(cyrillic.out, "{\"NAME\":\"Z\xD1\x89\"}\n{\"NAME\":\"\xD0\x96\"}\n");

  const TRunResult unknown =
      RunDbfsqlProgram({"--codepage", "NO-SUCH-PAGE", dir.path().string(), "select 1"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("NO-SUCH-PAGE"));
}

}  // namespace
}  // namespace xb::cli
