// Two programs writing one table at the same time: each statement takes the table's write
// lock and reads the files afresh under it, so no row, memo or key of the other is lost.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

namespace fs = std::filesystem;
using ::xb::testing::RunCommand;
using ::xb::testing::TempDir;

// `rows` single-row INSERT statements (each its own transaction) of writer `writer`.
std::string InsertScript(int writer, int rows) {
  // The key, such as w1-305, goes into OWNER, TITLE and the memo, so a row can be traced to its
  // writer and a memo to its row. ID cannot serve for that, since both writers use the same
  // numbers.
  std::string sql;
  for (int i = 0; i < rows; ++i) {
    const std::string key = "w" + std::to_string(writer) + "-" + std::to_string(i);
    // The memo length changes with i, so a cut or swapped memo shows: i = 305 gives "memo of
    // w1-305 " and 5 x's, 20 bytes, while i = 300 ends in the blank.
    sql += "insert into task (ID, TITLE, OWNER, NOTES) values (" + std::to_string(i % 9000) +
           ", 'row " + key + "', '" + key + "', 'memo of " + key + " " +
           std::string(static_cast<std::size_t>(i % 300), 'x') + "');\n";
  }
  return sql;
}

TEST(DbfsqlConcurrency, TwoWritersLoseNothing) {
  constexpr int kRows = 2000;
  TempDir dir;
  const std::string folder = dir.path().string();
  // The table, its memo file and its index are copied together; the originals stay unchanged and
  // give the base figures further down.
  for (const char* file : {"task.dbf", "task.fpt", "task.cdx"})
    fs::copy_file(std::string(XB_EXAMPLES_DIR) + "/" + file, folder + "/" + file);
  const std::string base_count = testing::RunDbfsqlProgram({folder, "select count(*) from task"})
                                     .out.substr(std::string("count(*)\r\n").size());
  std::string command;
  for (int w = 1; w <= 2; ++w) {
    const std::string script = dir.File("w" + std::to_string(w) + ".sql");
    std::ofstream(script) << InsertScript(w, kRows);
    // The & puts each writer in the background so that the two overlap, and errors go to the same
    // log as normal output.
    command += std::string("'") + XB_DBFSQL_PATH + "' '" + folder + "' <'" + script + "' >" +
               dir.File("w" + std::to_string(w) + ".out") + " 2>&1 & ";
  }
  // The shell's wait without operands returns 0 whatever the writers returned, so a failed insert
  // is caught by the check that the logs are empty, not by this status.
  command += "wait";
  std::string out;
  ASSERT_EQ(RunCommand(command, &out), 0);
  for (int w = 1; w <= 2; ++w) {
    std::ifstream log(dir.File("w" + std::to_string(w) + ".out"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "") << "writer " << w;
  }

  const int expected = std::stoi(base_count) + 2 * kRows;
  const testing::TRunResult count = testing::RunDbfsqlProgram(
      {"--format", "csv", folder,
       "select count(*), count(distinct OWNER), sum(length(NOTES)) from task"});
  ASSERT_EQ(count.status, 0) << count.err;
  // The memo bytes of one writer. The prefixes w1- and w2- are equally long, so twice this sum
  // covers both.
  long memo_bytes = 0;
  for (int i = 0; i < kRows; ++i)
    memo_bytes += static_cast<long>(std::string("memo of w1-").size() + std::to_string(i).size() +
                                    1 + static_cast<std::size_t>(i % 300));
  const testing::TRunResult base_memos =
      testing::RunDbfsqlProgram({"--format", "csv", std::string(XB_EXAMPLES_DIR),
                                 "select count(distinct OWNER), sum(length(NOTES)) from task"});
  const std::string base = base_memos.out.substr(base_memos.out.find('\n') + 1);  // CSV: CRLF
  const int base_owners = std::stoi(base.substr(0, base.find(',')));
  const long base_bytes = std::stol(base.substr(base.find(',') + 1));
  EXPECT_EQ(count.out, "count(*),count(distinct OWNER),sum(length(NOTES))\r\n" +
                           std::to_string(expected) + "," +
                           std::to_string(base_owners + 2 * kRows) + "," +
                           std::to_string(base_bytes + 2 * memo_bytes) + "\r\n");

  // Every key is found through the OWNER tag, and each memo belongs to its row.
  std::string lookups;
  // The step of 97 picks i = 0 to 1940, 21 rows of each writer. The expected text is built by the
  // same loops, since the answers come back in the order of the lookups.
  for (int w = 1; w <= 2; ++w)
    for (int i = 0; i < kRows; i += 97)
      lookups += "select NOTES from task where OWNER = 'w" + std::to_string(w) + "-" +
                 std::to_string(i) + "';\n";
  const testing::TRunResult found =
      testing::RunDbfsqlProgram({"--format", "csv", folder}, &lookups);
  ASSERT_EQ(found.status, 0) << found.err;
  std::string want;
  for (int w = 1; w <= 2; ++w)
    for (int i = 0; i < kRows; i += 97)
      want += "NOTES\r\nmemo of w" + std::to_string(w) + "-" + std::to_string(i) + " " +
              std::string(static_cast<std::size_t>(i % 300), 'x') + "\r\n";
  EXPECT_EQ(found.out, want);

  // An independent reader sees every record.
  std::string peer;
  const int status =
      RunCommand("/usr/bin/python3 -c \"import dbfread; print(len(list(dbfread.DBF('" + folder +
                     "/task.dbf'))))\" 2>/dev/null",
                 &peer);
  // The command also fails where Python or dbfread is not installed; the check is then left out
  // instead of failing the test.
  if (status == 0) {
    EXPECT_EQ(peer, std::to_string(expected) + "\n");
  }
}

}  // namespace
}  // namespace xb::cli
