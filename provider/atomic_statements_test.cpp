// A statement changes all it was asked to or nothing: a statement that fails part-way, a
// ROLLBACK, a ROLLBACK TO a savepoint and a write the disk refuses leave the table, memo and
// index files byte for byte as they were.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "provider/dbf_connection.h"
#include "provider/provider_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb::provider_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Every file of the folder with its bytes, in name order.
using Snapshot = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
Snapshot SnapshotOf(const std::string& folder) {
  Snapshot out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.emplace_back(entry.path().filename().string(), testing::ReadAll(entry.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

// 30 rows with a memo each (some over several blocks) and tags on ID and NAME where the
// dialect has index files.
void WriteFixture(const std::string& folder, TDBFFormat format) {
  std::vector<Row> rows;
  for (int i = 1; i <= 30; ++i) {
    rows.push_back({Val(i), Val("name" + std::to_string(i)), Val(i),
                    Val(std::string(i % 7 == 0 ? 700 : 20, static_cast<char>('a' + i % 26)))});
  }
  TableOptions options;
  if (engine_test::DialectHasIndexFiles(format))
    options.index_fields = {0, 1};
  WriteTable(folder, "t.dbf", format,
             {{"ID", 'N', 4},
              {"NAME", 'C', 20},
              {"N", 'N', 3},
              {"NOTE", 'M', format == dfVisualFoxPro ? 4 : 10}},
             rows, options);
}

class Atomic : public ::testing::TestWithParam<TDBFFormat> {
 protected:
  void SetUp() override { WriteFixture(root(), GetParam()); }
  std::string root() const { return dir_.path().string(); }
  // Copies every file of folder `from` into folder `to`.
  static void CopyFiles(const std::string& from, const std::string& to) {
    for (const auto& entry : fs::directory_iterator(from))
      fs::copy_file(entry.path(), to + "/" + entry.path().filename().string());
  }
  // Puts the files of `golden` in place of the folder's and connects to it through `faults`.
  std::unique_ptr<TZentaConnection> ConnectToCopy(const std::string& golden,
                                                  TFaultFileSystem& faults) {
    fs::remove_all(root());
    fs::create_directory(root());
    CopyFiles(golden, root());
    auto con = Connect(root());
    auto& dbf = dynamic_cast<TDBFConnection&>(*con->InternalConnection());
    con->SetConnected(false);
    dbf.SetFileSystem(faults);
    con->SetConnected(true);
    return con;
  }
  testing::TempDir dir_;
};

TEST_P(Atomic, AStatementThatFailsPartWayChangesNothing) {
  const Snapshot before = SnapshotOf(root());
  auto con = Connect(root());
  // N holds three digits: both statements fail at the 25th row, after changing 24 rows,
  // their memos and their keys.
  const char* statements[] = {
      "update t set name = name || 'x', n = n * 40, note = note || '!'",
      "insert into t select id + 100, name || 'y', n * 40, note from t",
      "insert into t (id, name, n) values (200, 'ok', 1), (201, 'too big', 1000)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(con->ExecSQL(sql), Exception);
    EXPECT_EQ(SnapshotOf(root()), before);
  }
  // The connection goes on with the files as they are.
  EXPECT_EQ(con->ExecSQL("update t set name = 'changed' where id = 3"), 1);
  EXPECT_THAT(Rows(*con, "select id from t where name = 'changed'"), ElementsAre("3"));
  EXPECT_THAT(Rows(*con, "select count(*) from t where name = 'name3'"), ElementsAre("0"));
}

TEST_P(Atomic, RollbackAndRollbackToUndoExactlyTheirPart) {
  const Snapshot before = SnapshotOf(root());
  auto con = Connect(root());
  con->ExecSQL("begin");
  con->ExecSQL("update t set name = 'gone', note = 'gone too' where id <= 10");
  con->ExecSQL("delete from t where id > 20");
  con->ExecSQL("insert into t (id, name, note) values (99, 'new', 'memo')");
  con->ExecSQL("rollback");
  EXPECT_EQ(SnapshotOf(root()), before);

  con->ExecSQL("begin");
  con->ExecSQL("update t set name = 'kept' where id = 1");
  // A failing statement inside the transaction takes back only its own changes.
  EXPECT_THROW(con->ExecSQL("update t set n = n * 40"), Exception);
  con->ExecSQL("savepoint s");
  con->ExecSQL("update t set name = 'undone', note = 'undone' where id <= 5");
  con->ExecSQL("insert into t (id, name) values (98, 'undone')");
  con->ExecSQL("rollback to s");
  con->ExecSQL("update t set name = 'after' where id = 2");
  con->ExecSQL("release s");
  con->ExecSQL("commit");
  con.reset();
  con = Connect(root());
  EXPECT_THAT(Rows(*con, "select id, name, n, substr(note, 1, 3) from t where id <= 3"),
              ElementsAre("1|kept|1|bbb", "2|after|2|ccc", "3|name3|3|ddd"));
  EXPECT_THAT(Rows(*con, "select count(*), sum(n) from t"), ElementsAre("30|465"));
  EXPECT_THAT(Rows(*con, "select id from t where name in ('kept', 'after', 'undone')"),
              ElementsAre("1", "2"));
}

TEST_P(Atomic, AConnectionClosedInsideATransactionKeepsNothingOfIt) {
  const Snapshot before = SnapshotOf(root());
  {
    auto con = Connect(root());
    con->ExecSQL("begin");
    con->ExecSQL("update t set name = 'uncommitted', note = 'x' where id <= 10");
  }
  EXPECT_EQ(SnapshotOf(root()), before);
}

// Each write of each statement fails in turn (the disk refuses it): afterwards the files are
// those of before the statement, and the connection answers as before.
TEST_P(Atomic, EveryFailedWriteLeavesTheFilesAsTheyWere) {
  testing::TempDir golden_dir;
  const std::string golden = golden_dir.path().string();
  CopyFiles(root(), golden);
  const Snapshot before = SnapshotOf(golden);
  const char* statements[] = {
      "insert into t (id, name, n, note) values (50, 'fifty', 5, 'a memo of the new row')",
      "update t set name = 'renamed', note = note || ' and more' where id = 7",
      "update t set name = name || '!', n = n + 1 where id <= 12",
      "delete from t where id between 3 and 6",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    int failures = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth));
      TFaultFileSystem faults(DefaultFileSystem());
      auto con = ConnectToCopy(golden, faults);
      faults.FailWriteCall(nth, false);
      bool failed = false;
      try {
        con->ExecSQL(sql);
      } catch (const Exception&) {
        failed = true;
      }
      if (!failed)
        break;  // the statement made fewer writes than nth
      ++failures;
      EXPECT_EQ(SnapshotOf(root()), before);
      faults.Clear();
      EXPECT_THAT(Rows(*con, "select count(*), sum(n) from t"), ElementsAre("30|465"));
      ASSERT_LT(nth, 200) << "the statement never succeeds";
    }
    // Held-back bytes reach the files in runs: a statement whose changes lie in one run
    // (the delete of neighbouring rows) writes once.
    EXPECT_GE(failures, 1);
  }
}

// The last statement of a transaction reaches the files when it commits: a write refused
// then fails the COMMIT, and every change of the transaction is gone, not only the last
// statement's. Each write of the commit fails in turn.
TEST_P(Atomic, ACommitWhoseWriteFailsKeepsNothingOfTheTransaction) {
  testing::TempDir golden_dir;
  const std::string golden = golden_dir.path().string();
  CopyFiles(root(), golden);
  const Snapshot before = SnapshotOf(golden);
  int failures = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    TFaultFileSystem faults(DefaultFileSystem());
    auto con = ConnectToCopy(golden, faults);
    con->ExecSQL("begin");
    con->ExecSQL("update t set name = 'changed', note = note || ' and more' where id <= 10");
    con->ExecSQL("delete from t where id > 25");
    // The last statement writes the table, its memo and its tags.
    con->ExecSQL("insert into t (id, name, n, note) values (0, 'zero', 5, 'a new memo')");
    // Reads within the transaction see all of it, the last statement's held bytes too.
    EXPECT_THAT(Rows(*con, "select count(*), sum(id = 0), sum(name = 'changed') from t"),
                ElementsAre("26|1|10"));
    faults.FailWriteCall(nth, false);
    bool failed = false;
    try {
      con->ExecSQL("commit");
    } catch (const Exception&) {
      failed = true;
    }
    faults.Clear();
    if (!failed) {
      EXPECT_THAT(Rows(*con, "select count(*), sum(id = 0) from t"), ElementsAre("26|1"));
      break;  // the commit made fewer writes than nth
    }
    ++failures;
    EXPECT_EQ(SnapshotOf(root()), before);
    EXPECT_THAT(Rows(*con, "select count(*), sum(n) from t"), ElementsAre("30|465"));
    ASSERT_LT(nth, 200) << "the commit never succeeds";
  }
  EXPECT_GT(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, Atomic,
                         ::testing::Values(dfdBaseIII, dfdBaseIV, dfdBaseVII, dfFoxPro2,
                                           dfVisualFoxPro),
                         [](const ::testing::TestParamInfo<TDBFFormat>& param_info) {
                           return std::string(DBFFormatName(param_info.param));
                         });

}  // namespace
}  // namespace xb::provider_test
