// The sample task tables (FoxPro 2 with CDX, dBase IV with MDX): a statement that fails at
// its tenth row, and a transaction rolled back, leave every file as it was.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

namespace fs = std::filesystem;
using ::xb::testing::ReadAll;
using ::xb::testing::TempDir;

TEST(DbfsqlAtomic, SampleTablesKeepEveryByteOfFailedAndRolledBackChanges) {
  for (const char* sample : {"", "/dbase"}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    const std::string folder = dir.path().string();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(std::string(XB_EXAMPLES_DIR) + sample)) {
      if (!entry.is_regular_file())
        continue;
      fs::copy_file(entry.path(), folder + "/" + entry.path().filename().string());
      files.push_back(entry.path().filename().string());
    }
    std::vector<std::vector<std::uint8_t>> before;
    for (const std::string& f : files)
      before.push_back(ReadAll(folder + "/" + f));
    auto unchanged = [&] {
      for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadAll(folder + "/" + files[i]), before[i]) << files[i];
    };

    // PRIORITY holds one digit: the tenth row fails after nine were changed.
    const testing::TRunResult failed =
        testing::RunDbfsqlProgram({folder, "update task set PRIORITY = ID"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "dbfsql: Number 10 does not fit into field PRIORITY (1 characters)\n");
    unchanged();

    const testing::TRunResult rolled = testing::RunDbfsqlProgram(
        {folder,
         "begin; update task set PRIORITY = 0, NOTES = 'x'; delete from task where ID > 30; "
         "insert into task (ID, TITLE) values (99, 'new'); rollback"});
    EXPECT_EQ(rolled.status, 0) << rolled.err;
    unchanged();
  }
}

}  // namespace
}  // namespace xb::cli
