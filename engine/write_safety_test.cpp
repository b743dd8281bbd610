// Statements that change table files run through the direct connector on a folder, and the
// files are then checked on their own: every tag against keys recomputed from the records,
// and files that had to be refused byte for byte as they were.

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "contract/errors.h"
#include "engine/sql_test_util.h"
#include "engine/table_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::CheckTags;
using engine_test::FieldLayout;
using engine_test::Folder;
using engine_test::Row;
using engine_test::TableOptions;
using engine_test::Val;
using engine_test::WriteTable;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

std::string CopyCorpusTable(const std::string& relative, const testing::TempDir& dir) {
  return engine_test::CopyTableFiles(testing::CorpusDir() / relative, dir.path());
}

// Tables without memo that keep a CDX often carry the dBase III version byte.
TEST(WriteSafety, CdxBesideADBaseIIIVersionByteIsMaintained) {
  XB_SKIP_WITHOUT_CORPUS();
  testing::TempDir dir;
  const std::string name = CopyCorpusTable("harbour-made/fox2_plain.dbf", dir);
  {
    Folder folder(dir.path().string());
    folder.Exec(
        "insert into fox2_plain (CODE, NAME, PRICE, SOLD) values ('ZZ1', 'new', 5, '2024-01-01')");
    folder.Exec("update fox2_plain set PRICE = -1.5, NAME = 'changed' where CODE = 'ZZ1'");
    EXPECT_EQ(folder.Value("select count(*) from fox2_plain where CODE = 'ZZ1'"), "1");
  }
  EXPECT_EQ(CheckTags(dir.path().string(), name), 4);

  // The same for a 0x03 table whose tags are compound, unique, descending and filtered.
  testing::TempDir many;
  const std::string many_name = CopyCorpusTable("harbour-made/many_tags.dbf", many);
  {
    Folder folder(many.path().string());
    folder.Exec("insert into many_tags (NAME, QTY) values ('new', 5)");
  }
  EXPECT_EQ(CheckTags(many.path().string(), many_name), 72);
}

// A long text tag beside integer tags: copying rows of the table into itself fills leaves
// with long keys next to runs of near-equal ones.
TEST(WriteSafety, InsertSelectOfLongSimilarKeysKeepsEveryTag) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    const std::string name = i % 3 == 0 ? std::string(58, static_cast<char>('A' + i % 26)) + "XY"
                                        : "customer account number " + std::to_string(i % 7);
    rows.push_back({Val(name), Val(i), Val(1000 - i)});
  }
  WriteTable(root, "t.dbf", dfVisualFoxPro, {{"NAME", 'C', 60}, {"ID", 'I', 4}, {"SEQ", 'I', 4}},
             rows, TableOptions{{}, 0, -1, {0, 1, 2}});
  {
    Folder folder(root);
    for (int round = 0; round < 6; ++round) {
      folder.Exec("insert into t select * from t where rowid in (select rowid from t limit 3)");
      folder.Exec("insert into t select * from t where ID % 5 = " + std::to_string(round % 5));
    }
    folder.Exec("delete from t where ID % 3 = 1");
  }
  EXPECT_EQ(CheckTags(root, "t.dbf"), 3);
}

// A real dBase III memo file whose next free block points back into the used blocks: a
// changed memo goes behind the file's end, and every other memo stays as it was.
TEST(WriteSafety, MemoNextFreeInsideUsedBlocksOverwritesNoOtherMemo) {
  XB_SKIP_WITHOUT_CORPUS();
  testing::TempDir dir;
  CopyCorpusTable("luads__php-xbase/tests/Resources/dBase/dBaseIII.dbf", dir);
  std::vector<std::uint8_t> dbt = testing::ReadAll(dir.File("dBaseIII.dbt"));
  dbt[0] = 1;  // next free block 1 (little-endian)
  dbt[1] = dbt[2] = dbt[3] = 0;
  testing::WriteAll(dir.File("dBaseIII.dbt"), dbt);
  Folder folder(dir.path().string());
  const std::string others =
      "select group_concat(BIO || hex(IMAGE), '|') from dBaseIII where rowid > 1";
  const std::string before = folder.Value(others);
  ASSERT_GT(before.size(), 100u);
  folder.Exec("update dBaseIII set BIO = 'a new biography' where rowid = 1");
  EXPECT_EQ(folder.Value("select BIO from dBaseIII where rowid = 1"), "a new biography");
  EXPECT_EQ(folder.Value(others), before);
}

// A record count with the top bit set is neither shown as a smaller count nor used to
// place an insert; the change is refused and names the file and the reason.
TEST(WriteSafety, RecordCountPastTheFileRefusesStatements) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTable(root, "t.dbf", dfdBaseIII, {{"NAME", 'C', 5}}, {{Val("a")}, {Val("b")}, {Val("c")}});
  std::vector<std::uint8_t> bytes = testing::ReadAll(dir.File("t.dbf"));
  bytes[7] = 0x80;  // 0x80000003 records
  testing::WriteAll(dir.File("t.dbf"), bytes);
  Folder folder(root);
  EXPECT_EQ(folder.Value("select count(*) from t"), "3");
  EXPECT_THAT([&] { folder.Exec("insert into t (NAME) values ('d')"); },
              ThrowsMessage<Exception>(HasSubstr(
                  "Table file \"" + dir.File("t.dbf") +
                  "\" cannot be changed: its header counts 2147483651 records, but the file "
                  "holds 3 whole records")));
  EXPECT_THAT([&] { folder.Exec("delete from t where NAME = 'b'"); },
              ThrowsMessage<Exception>(HasSubstr("cannot be changed")));
  EXPECT_EQ(testing::ReadAll(dir.File("t.dbf")), bytes);
}

// The file-size limit the system puts on a process (the same refusal a file system gives a
// file past its largest size): the insert that would grow the table fails with a message
// that names the file and the system's reason, and the journal puts every byte back, so no
// partial record is left behind.
TEST(WriteSafety, FileSizeLimitRefusesInsertAndLeavesTheFile) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTable(root, "t.dbf", dfdBaseIII, {{"NAME", 'C', 5}}, {{Val("a")}, {Val("b")}});
  const std::vector<std::uint8_t> before = testing::ReadAll(dir.File("t.dbf"));
  Folder folder(root);
  EXPECT_EQ(folder.Value("select count(*) from t"), "2");

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Past the limit a write fails with EFBIG instead of ending the process with SIGXFSZ.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = before.size();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message;
  try {
    folder.Exec("insert into t (NAME) values ('c')");
  } catch (const Exception& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  // The refusal comes when the statement's bytes are written together at its end: the
  // counts are those of that write, the file and the reason are the system's.
  EXPECT_THAT(message, ::testing::MatchesRegex("Written [0-9]+ bytes instead of [0-9]+ \\(.*"));
  EXPECT_THAT(message, ::testing::EndsWith("(" + dir.File("t.dbf") + ": File too large)"));
  EXPECT_EQ(testing::ReadAll(dir.File("t.dbf")), before);
  folder.Exec("insert into t (NAME) values ('d')");
  EXPECT_EQ(folder.Value("select group_concat(NAME) from t"), "a,b,d");
}

}  // namespace
}  // namespace xb
