// .import of a large CSV file into a new table and back out with the csv mode, through the
// built program: the same file comes back, and a terminal sees the progress line of the
// import and of a long scan meanwhile.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "cli/terminal_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::TRunResult;
using testing::TTerminal;
using ::xb::testing::TempDir;

constexpr int kRecords = 100000;

// A CSV file as csv mode writes one (CRLF line ends, quotes where needed) of every kind of
// column the import infers: integers, text with quotes and blanks, numbers with decimals
// (some ending in 0, which come back without it), dates and booleans.
std::string BigCsv() {
  std::string csv = "id,name,amount,day,flag\r\n";
  unsigned seed = 12345;
  char line[160];
  for (int i = 1; i <= kRecords; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int cents = static_cast<int>(seed % 200000) - 100000;
    const std::string name =
        i % 7 == 0 ? "\"say \"\"" + std::to_string(i) + "\"\"\"" : "name " + std::to_string(i);
    std::snprintf(line, sizeof line, "%d,%s,%s%d.%02d,2024-%02d-%02d,%s\r\n", i, name.c_str(),
                  cents < 0 ? "-" : "", std::abs(cents) / 100, std::abs(cents) % 100, i % 12 + 1,
                  i % 28 + 1, i % 3 == 0 ? "true" : "false");
    csv += line;
  }
  return csv;
}

// The file with each number written by its value ("12.50" and "12.5" alike).
std::string Normalised(const std::string& csv) {
  std::string out;
  std::string field;
  bool quoted = false;
  auto flush = [&] {
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (!field.empty() && end == field.c_str() + field.size() && field.find('-', 1) == field.npos) {
      char text[64];
      std::snprintf(text, sizeof text, "%.15g", value);
      out += text;
    } else {
      out += field;
    }
    field.clear();
  };
  for (const char c : csv) {
    if (c == '"')
      quoted = !quoted;
    if (!quoted && (c == ',' || c == '\n')) {
      flush();
      out += c;
    } else {
      field += c;
    }
  }
  flush();
  return out;
}

class DbfsqlLargeImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.File("db"));
    std::ofstream(Csv(), std::ios::binary) << BigCsv();
  }
  std::string Db() const { return dir_.File("db"); }
  std::string Csv() const { return dir_.File("big.csv"); }

  TempDir dir_;
};

TEST_F(DbfsqlLargeImport, ComesBackOutTheSameWithoutProgressInAPipe) {
  const TRunResult import = RunDbfsqlProgram({Db(), ".import " + Csv() + " big"});
  ASSERT_EQ(import.status, 0) << import.err;
  // Not a terminal: not a byte of progress.
  EXPECT_EQ(import.err, "");
  const TRunResult out = RunDbfsqlProgram({"-m", "csv", Db(), "select * from big"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  const std::string original = ::xb::testing::ReadText(Csv());
  ASSERT_NE(out.out, original) << "no number was normalised: the comparison proves less";
  EXPECT_TRUE(Normalised(out.out) == Normalised(original)) << "first lines back:\n"
                                                           << out.out.substr(0, 400);
}

TEST_F(DbfsqlLargeImport, ShowsProgressOnATerminal) {
  // The import, then a scan made slow by work on every record.
  TTerminal term({Db(), ".import " + Csv() + " big",
                  "select count(*) as n from big where length(hex(randomblob(2500))) > 0"},
                 dir_.path().string());
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor(".import: ")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(" / 100,000 records\r")) << term.Screen();
  ASSERT_TRUE(term.WaitFor("big: ")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(" / 100,000 records\r")) << term.Screen();
  ASSERT_TRUE(term.WaitFor("100000")) << term.Screen();
  EXPECT_EQ(term.Exit(), 0) << term.Screen();
}

}  // namespace
}  // namespace xb::cli
