// A table whose records lie past 4 GB: record offsets, rowids and tag entries must keep
// their full width there. The file is sparse (only the header, the tag and the last records
// take disk space), and every statement runs under a read budget far below the file's size,
// so a statement that reads the whole table fails instead of passing slowly.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "contract/byte_order.h"
#include "contract/errors.h"
#include "contract/file_system.h"
#include "dbf/index/index_file.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/tag_test_util.h"
#include "engine/sql_test_util.h"
#include "engine/table_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using byte_order::LoadLE16;
using byte_order::LoadLE32;
using byte_order::StoreLE32;
using engine_test::FieldLayout;
using engine_test::Folder;
using engine_test::TableOptions;
using engine_test::WriteTable;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// KEY C(10) and 257 fields C(254): records of 65289 bytes, so 66000 of them pass 4 GB.
constexpr int kFillFields = 257;
constexpr std::uint64_t kRecordLength = 1 + 10 + kFillFields * 254;
constexpr std::int64_t kRecords = 66000;
constexpr std::int64_t kHoles = kRecords - 3;  // records never written: all zero bytes
// Far below the file's size; a few dozen records fit.
constexpr std::uint64_t kReadBudget = 8u << 20;

std::vector<FieldLayout> BigFields() {
  std::vector<FieldLayout> fields{{"KEY", 'C', 10}};
  for (int i = 1; i <= kFillFields; ++i) {
    std::string name = std::to_string(i);
    fields.push_back({"F" + std::string(3 - name.size(), '0') + name, 'C', 254});
  }
  return fields;
}

// One key for every record from `first` to `last`, in record order.
class SameKeySource : public TIndexEntrySource {
 public:
  SameKeySource(TBytes key, std::int32_t first, std::int32_t last)
      : key_(std::move(key)), next_(first), last_(last) {}
  bool Next(const std::uint8_t*& key, std::int32_t& rec_no) override {
    if (next_ > last_)
      return false;
    key = key_.data();
    rec_no = next_++;
    return true;
  }

 private:
  TBytes key_;         // the key every entry carries
  std::int32_t next_;  // record number of the next entry
  std::int32_t last_;  // record number of the last entry
};

// True when the file takes far less disk space than its size.
bool IsSparse(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 <
                                               static_cast<std::uint64_t>(st.st_size) / 64;
}

TEST(BigFile, LastRecordsPastFourGigabytesReadByRowidScanTagAndUpdate) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  const std::string path = dir.File("big.dbf");
  WriteTable(root, "big.dbf", dfFoxPro2, BigFields(), {}, TableOptions{{}, 0, -1, {0}});
  std::vector<std::uint8_t> header = testing::ReadAll(path);
  const std::uint64_t header_length = LoadLE16(header.data() + 8);
  ASSERT_EQ(LoadLE16(header.data() + 10), kRecordLength);

  // The holes: a header counting them and a file long enough to hold them.
  StoreLE32(header.data() + 4, static_cast<std::uint32_t>(kHoles));
  testing::WriteAll(path, header);
  std::error_code error;
  std::filesystem::resize_file(path, header_length + kHoles * kRecordLength, error);
  if (error || !IsSparse(path))
    GTEST_SKIP() << "the file system of " << root << " keeps no sparse file of 4 GB";

  // The tag covers the holes with the key the table gives an all-zero record; written in
  // one bulk build, as reading 4 GB of holes to compute the same key would take long.
  {
    TFileSystem& fs = DefaultFileSystem();
    auto table = CreateDBFTable(dfFoxPro2, fs, root, "big.dbf");
    table->Open();
    table_test::Describe(*table);
    table->SetRecNo(0);
    ASSERT_TRUE(table->ReadRecord());
    TBytes key;
    ASSERT_TRUE(table->TagKeyOfBuffer(0, key));
    SameKeySource holes(key, 1, static_cast<std::int32_t>(kHoles));
    table->IndexFile()->BuildTag(0, holes);
    table->Close();
  }

  TFaultFileSystem fs(DefaultFileSystem());
  fs.SetFileFilter("big.dbf");
  fs.ShortReadAfter(kReadBudget);
  Folder folder(root, fs);
  folder.Exec(
      "insert into big (KEY, F257) values ('late1', 'tail1'), ('late2', 'tail2'), "
      "('late3', 'tail3')");
  const std::string last = std::to_string(kRecords);

  EXPECT_EQ(folder.Rows("select KEY, F257 from big where rowid = " + last),
            std::vector<std::string>{"late3|tail3"});
  // Records never written read as live records whose fields are empty, as blank ones do.
  EXPECT_EQ(folder.Rows("select rowid, KEY, F001 from big where rowid >= " +
                        std::to_string(kRecords - 5)),
            (std::vector<std::string>{"65995|NULL|NULL", "65996|NULL|NULL", "65997|NULL|NULL",
                                      "65998|late1|NULL", "65999|late2|NULL", "66000|late3|NULL"}));
  EXPECT_EQ(folder.Rows("select rowid from big where rowid > 65996 and rowid < 65999"),
            (std::vector<std::string>{"65997", "65998"}));
  EXPECT_EQ(folder.Rows("select rowid, F257 from big where KEY = 'late2'"),
            std::vector<std::string>{"65999|tail2"});

  // The update lands on the last record's bytes, past 4 GB, and its tag entry moves.
  folder.Exec("update big set KEY = 'last' where rowid = " + last);
  const std::uint64_t last_offset = header_length + (kRecords - 1) * kRecordLength;
  ASSERT_GT(last_offset, 0xFFFFFFFFu);
  std::string bytes(11, '?');
  auto stream = DefaultFileSystem().OpenFile(path, OpenMode::kReadOnly);
  ASSERT_EQ(stream->ReadAt(last_offset, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(bytes, " last      ");
  EXPECT_EQ(folder.Rows("select rowid from big where KEY = 'last'"),
            std::vector<std::string>{last});
  EXPECT_TRUE(folder.Rows("select rowid from big where KEY = 'late3'").empty());
}

// A header counting 2^32 - 1 records of 2 bytes (an 8 GB file): record numbers past 2^31
// keep their value on the way to a rowid and back, and the insert that would wrap the
// count to 0 is refused before anything is written.
TEST(BigFile, FullRecordCountReadsItsLastRecordsAndRefusesAnInsert) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  const std::string path = dir.File("huge.dbf");
  WriteTable(root, "huge.dbf", dfdBaseIII, {{"C", 'C', 1}}, {});
  std::vector<std::uint8_t> header = testing::ReadAll(path);
  const std::uint64_t header_length = LoadLE16(header.data() + 8);
  ASSERT_EQ(LoadLE16(header.data() + 10), 2u);
  constexpr std::uint64_t kFull = 0xFFFFFFFFu;
  StoreLE32(header.data() + 4, static_cast<std::uint32_t>(kFull));
  testing::WriteAll(path, header);
  std::error_code error;
  std::filesystem::resize_file(path, header_length + kFull * 2, error);
  if (error || !IsSparse(path))
    GTEST_SKIP() << "the file system of " << root << " keeps no sparse file of 8 GB";
  // The last record and one just past 2^31, each written as a live record.
  const std::uint8_t last[2] = {' ', 'z'};
  const std::uint8_t past[2] = {' ', 'p'};
  {
    auto stream = DefaultFileSystem().OpenFile(path, OpenMode::kReadWrite);
    ASSERT_EQ(stream->WriteAt(header_length + (kFull - 1) * 2, last, 2), 2u);
    ASSERT_EQ(stream->WriteAt(header_length + std::uint64_t{0x80000000} * 2, past, 2), 2u);
  }

  TFaultFileSystem fs(DefaultFileSystem());
  fs.SetFileFilter("huge.dbf");
  fs.ShortReadAfter(kReadBudget);
  Folder folder(root, fs);
  // "rowid + 0": the record set types a bare rowid column by its declared INTEGER as a
  // 32-bit field; the sum is typed by its value and shows what SQLite got.
  EXPECT_EQ(folder.Rows("select rowid + 0, C from huge where rowid = 4294967295"),
            std::vector<std::string>{"4294967295|z"});
  EXPECT_EQ(folder.Rows("select rowid + 0, C from huge where rowid >= 2147483649 and rowid < "
                        "2147483652"),
            (std::vector<std::string>{"2147483649|p", "2147483650|NULL", "2147483651|NULL"}));
  EXPECT_EQ(folder.Rows("select rowid + 0, C from huge where rowid > 4294967293"),
            (std::vector<std::string>{"4294967294|NULL", "4294967295|z"}));
  EXPECT_THAT([&] { folder.Exec("insert into huge (C) values ('n')"); },
              ThrowsMessage<Exception>(HasSubstr("Table \"" + path +
                                                 "\" holds 4294967295 records, the most its "
                                                 "header can count")));
  fs.Clear();
  auto stream = DefaultFileSystem().OpenFile(path, OpenMode::kReadOnly);
  EXPECT_EQ(stream->Size(), header_length + kFull * 2);
  std::uint8_t count[4] = {};
  ASSERT_EQ(stream->ReadAt(4, count, 4), 4u);
  EXPECT_EQ(LoadLE32(count), kFull);
}

// Index tags hold record numbers up to 2^31 - 1. An insert that would give a tag record
// 2^31 + 1 is refused with its own message, and neither file changes. The tag is marked
// unique so that no entry count has to agree with the 2^31 records it does not hold.
TEST(BigFile, RecordPastWhatATagHoldsIsRefusedBeforeAnyWrite) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  const std::string path = dir.File("tagged.dbf");
  const std::string cdx = dir.File("tagged.cdx");
  WriteTable(root, "tagged.dbf", dfFoxPro2, {{"KEY", 'C', 10}}, {}, TableOptions{{}, 0, -1, {0}});
  std::int32_t tag_header = 0;
  {
    auto table = CreateDBFTable(dfFoxPro2, DefaultFileSystem(), root, "tagged.dbf");
    table->Open();
    std::vector<TIndexNodeEntry> tags;
    table->IndexFile()->GetTagEntries(-1, tags);
    ASSERT_EQ(tags.size(), 1u);
    tag_header = tags[0].RecNo;
    table->Close();
  }
  std::vector<std::uint8_t> index = testing::ReadAll(cdx);
  index[static_cast<std::size_t>(tag_header) + 14] |= 0x01;  // tag options: unique
  testing::WriteAll(cdx, index);

  std::vector<std::uint8_t> header = testing::ReadAll(path);
  const std::uint64_t header_length = LoadLE16(header.data() + 8);
  constexpr std::uint64_t kCount = 0x80000000u;
  StoreLE32(header.data() + 4, static_cast<std::uint32_t>(kCount));
  testing::WriteAll(path, header);
  std::error_code error;
  std::filesystem::resize_file(path, header_length + kCount * 11, error);
  if (error || !IsSparse(path))
    GTEST_SKIP() << "the file system of " << root << " keeps no sparse file of 23 GB";

  Folder folder(root);
  EXPECT_THAT([&] { folder.Exec("insert into tagged (KEY) values ('k')"); },
              ThrowsMessage<Exception>(HasSubstr(
                  "Record 2147483649 of table \"" + path +
                  "\" cannot have index entries: tags hold record numbers up to 2147483647")));
  auto stream = DefaultFileSystem().OpenFile(path, OpenMode::kReadOnly);
  EXPECT_EQ(stream->Size(), header_length + kCount * 11);
  std::uint8_t count[4] = {};
  ASSERT_EQ(stream->ReadAt(4, count, 4), 4u);
  EXPECT_EQ(LoadLE32(count), kCount);
  EXPECT_EQ(testing::ReadAll(cdx), index);
}

}  // namespace
}  // namespace xb
