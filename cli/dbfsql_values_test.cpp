// Values through the whole way, by the built dbfsql program: SQL in, the table file's bytes
// and the printed rows out. An update hands SQLite's copy of every column back to the
// table, so what SQLite received must store the same bytes again.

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

using testing::FptImage;
using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::TableImage;
using testing::TRunResult;
using testing::VisualFoxProImage;
using ::xb::testing::ReadAll;
using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

std::string LE32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Record `n` (from 0) of a table file, without its deletion flag.
std::string Record(const std::string& path, int n) {
  const std::vector<std::uint8_t> file = ReadAll(path);
  const std::size_t header = file[8] | (file[9] << 8);
  const std::size_t length = file[10] | (file[11] << 8);
  const std::size_t at = header + static_cast<std::size_t>(n) * length + 1;
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + length - 1));
}

TRunResult RunSql(const TempDir& dir, const std::string& format, const std::string& sql) {
  return RunDbfsqlProgram({"--format", format, dir.path().string(), sql});
}

TEST(DbfsqlValues, NumbersKeepEveryDigitAndTheirDecimalsThroughInsertAndUpdate) {
  TempDir dir;
  WriteAll(dir.File("t.dbf"), TableImage({{"ID", 'N', 3},
                                          {"BIG", 'N', 20},
                                          {"WHOLE", 'N', 4},
                                          {"MONEY", 'N', 8, 2},
                                          {"OTHER", 'N', 3}},
                                         {}));
  TRunResult r = RunSql(dir, "jsonl",
                        "insert into t values (1, 9007199254740993, 12.7, 5000.00, 0);"
                        "insert into t values (2, 1234567890123456789, 12.5, 0.005, 0);"
                        "update t set OTHER = 1;"
                        "update t set WHOLE = WHOLE, MONEY = MONEY where ID = 1;"
                        "select ID, BIG, WHOLE, MONEY, OTHER from t order by ID");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"ID\":1,\"BIG\":9007199254740993,\"WHOLE\":13,\"MONEY\":5000,\"OTHER\":1}\n"
            "{\"ID\":2,\"BIG\":1234567890123456789,\"WHOLE\":13,\"MONEY\":0.01,\"OTHER\":1}\n");
  EXPECT_EQ(Record(dir.File("t.dbf"), 0), "  1    9007199254740993  13 5000.00  1");
  EXPECT_EQ(Record(dir.File("t.dbf"), 1), "  2 1234567890123456789  13    0.01  1");

  r = RunSql(dir, "jsonl", "insert into t (ID, BIG) values (3, 123456789012345678901)");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("does not fit into field BIG (20 characters)"));
}

// Numeric fields hold text another program may have written wider than a double: a value
// of 20 digits reaches SQLite as its digits (compared as a number) and an update of another
// column keeps them.
TEST(DbfsqlValues, NumbersWiderThanSixtyFourBitsTravelAsTheirDigits) {
  TempDir dir;
  WriteAll(dir.File("t.dbf"), TableImage({{"ID", 'N', 3}, {"BIG", 'N', 20}, {"WIDE", 'N', 22, 2}},
                                         {"  1999999999999999999991234567890123456789.25"}));
  const TRunResult r = RunSql(dir, "csv",
                              "update t set ID = 2;"
                              "select BIG || '' as B, WIDE || '' as W, BIG < 1e21 as LT from t");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "B,W,LT\r\n99999999999999999999,1234567890123456789.25,1\r\n");
  EXPECT_EQ(Record(dir.File("t.dbf"), 0), "  2999999999999999999991234567890123456789.25");
  // Shown as they are, not clamped to 64 bits or rounded to a double's digits.
  EXPECT_EQ(RunSql(dir, "jsonl", "select BIG, WIDE from t").out,
            "{\"BIG\":99999999999999999999,\"WIDE\":1234567890123456789.25}\n");
}

TEST(DbfsqlValues, VisualFoxProDateTimesKeepTheirMilliseconds) {
  TempDir dir;
  // 2022-10-10 21:04:25.332 and 2022-04-10 00:00:00 (Julian day, milliseconds).
  const std::string with_ms = LE32(2459863) + LE32(75865332);
  const std::string midnight = LE32(2459680) + LE32(0);
  WriteAll(dir.File("t.dbf"),
           VisualFoxProImage({{"ID", 'N', 3}, {"TS", 'T', 8, 0, 0x04}, {"OTHER", 'N', 3}},
                             {"  1" + with_ms + "  0", "  2" + midnight + "  0"}));
  const TRunResult r = RunSql(dir, "csv",
                              "update t set OTHER = 1;"
                              "update t set TS = TS;"
                              "select ID, TS || '' as TS from t order by ID");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ID,TS\r\n1,2022-10-10 21:04:25.332\r\n2,2022-04-10 00:00:00\r\n");
  EXPECT_EQ(Record(dir.File("t.dbf"), 0), "  1" + with_ms + "  1");
  EXPECT_EQ(Record(dir.File("t.dbf"), 1), "  2" + midnight + "  1");
}

// Bytes print as lower-case hex in every format (a binary memo, a blob, a varbinary), reach
// SQLite as blobs, and survive an update of another column unchanged.
TEST(DbfsqlValues, BinaryValuesPrintAsHexAndSurviveAnUpdate) {
  TempDir dir;
  WriteAll(dir.File("t.dbf"), VisualFoxProImage({{"ID", 'N', 3},
                                                 {"BIN", 'M', 4, 0, 0x04},
                                                 {"BLOBF", 'W', 4, 0, 0x04},
                                                 {"VB", 'Q', 3, 0, 0x04}},
                                                {"  1" + LE32(8) + LE32(9) +
                                                 std::string("\0\xff"
                                                             "A",
                                                             3)}));
  WriteAll(dir.File("t.fpt"), FptImage({std::string("\0\x01\xff"
                                                    "bin",
                                                    6),
                                        std::string("\x02\x00\x82", 3)}));
  const std::vector<std::uint8_t> memo = ReadAll(dir.File("t.fpt"));

  const std::string query = "select ID, BIN, BLOBF, VB from t";
  EXPECT_EQ(RunSql(dir, "jsonl", query).out,
            "{\"ID\":1,\"BIN\":\"0001ff62696e\",\"BLOBF\":\"020082\",\"VB\":\"00ff41\"}\n");
  EXPECT_EQ(RunSql(dir, "csv", query).out, "ID,BIN,BLOBF,VB\r\n1,0001ff62696e,020082,00ff41\r\n");
  EXPECT_THAT(RunSql(dir, "table", query).out, HasSubstr("0001ff62696e  020082  00ff41"));
  EXPECT_EQ(
      RunSql(dir, "csv", "select typeof(BIN) as A, typeof(BLOBF) as B, typeof(VB) as C from t").out,
      "A,B,C\r\nblob,blob,blob\r\n");

  const TRunResult r = RunSql(dir, "csv", "update t set ID = 2; " + query);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ID,BIN,BLOBF,VB\r\n2,0001ff62696e,020082,00ff41\r\n");
  EXPECT_EQ(ReadAll(dir.File("t.fpt")), memo) << "an unchanged memo was written again";
}

TEST(DbfsqlValues, CharacterFieldsLongerThanTheirLengthByteAreComparedWhole) {
  // A FoxPro writer's character field of more than 255 bytes keeps the high byte of its
  // length in the decimals byte; a search must compare the whole field, not the low byte's
  // share of it.
  XB_SKIP_WITHOUT_CORPUS();
  const auto from = ::xb::testing::CorpusDir() / "luads__php-xbase/tests/Resources/foxpro";
  TempDir dir;
  for (const char* file : {"pr90.dbf", "pr90.fpt"})
    std::filesystem::copy_file(from / file, dir.path() / file);
  const TRunResult run = RunSql(dir, "csv",
                                "select count(*) from pr90 where NOTE = "
                                "'He will call us on the 18th to settle - 123 xp'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "count(*)\r\n1\r\n");
}

}  // namespace
}  // namespace xb::cli
