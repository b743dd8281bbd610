// Stale-tag detection for searches checks a sample of records and both ends of a tag, a
// few paths down the tree; neither opening a table nor a point lookup walks a tag. Changes
// still count every entry first (and the process remembers the count), and a table changed
// behind the index's back is still caught, so a stale tag never answers a search.

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/index_file.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/index_count_memory.h"
#include "dbf/table/table_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using table_test::BuildTable;
using table_test::TableLayout;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr int kRows = 20000;

std::string NameOf(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "N%05d", (i * 7919) % kRows);  // not in record order
  return text;
}

TVirtualValues Row(const std::string& name) {
  return {{kVirtualText, Variant(name)}, {kVirtualInteger, Variant(std::int64_t{1})}};
}

class IndexCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_counts::ForgetAll();
    TableLayout layout;
    layout.version = 0x03;
    layout.flags = 0x01;
    layout.fields = {{"NAME", 'C', 10}, {"QTY", 'N', 5}};
    xb::testing::WriteAll(dir_.File("look.dbf"), BuildTable(layout));
    TFileSystem& fs = DefaultFileSystem();
    {
      auto maker = CreateDBFTable(dfFoxPro2, fs, dir_.path().string(), "look.dbf");
      maker->Open();
      maker->GetIndexClass().create(fs, CompanionFileName(maker->FileName(), ".cdx"), maker.get(),
                                    true, {{0, ""}});
    }
    auto table = Open(fs);
    for (int i = 0; i < kRows; ++i) {
      TVirtualValues row = Row(NameOf(i));
      table->InsertRecord(row);
    }
    table->Close();
    index_counts::ForgetAll();
    Settle();
  }

  // Files nobody wrote for an hour: their stamps change with any later write.
  void Settle() {
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(dir_.File("look.dbf"), past);
    std::filesystem::last_write_time(dir_.File("look.cdx"), past);
  }

  std::unique_ptr<TDBFDBase> Open(TFileSystem& fs) {
    auto table = CreateDBFTable(dfFoxPro2, fs, dir_.path().string(), "look.dbf");
    table->Open();
    EXPECT_NE(table->IndexFile(), nullptr);
    return table;
  }

  // Whether the tag may serve a search, then the records holding `name` through it.
  std::vector<int> Lookup(TDBFDBase& table, const std::string& name) {
    TDBFIndexFile& index = *table.IndexFile();
    EXPECT_TRUE(index.GetIndexIsValid(0));
    const TBytes key = table.GetIndexKeyData({kVirtualText, Variant(name)}, 0, 0);
    bool found = false;
    TDBFPath first(index.FindFirstEntry(0, key.data(), found));
    std::vector<int> records;
    if (!found)
      return records;
    TDBFPath last(index.FindLastEntry(0, key.data(), found));
    index.FillListByEntries(first.get(), last.get(), records, 0);
    return records;
  }

  xb::testing::TempDir dir_;
};

// The whole tag is hundreds of nodes for 20 000 keys; a sample of 18 paths is far fewer.
constexpr int kSampleReads = 64;

TEST_F(IndexCountTest, FirstLookupReadsASampleNotTheWholeTag) {
  TFaultFileSystem fs(DefaultFileSystem());
  fs.SetFileFilter("look.cdx");
  {
    fs.Clear();
    auto table = Open(fs);
    EXPECT_LT(fs.ReadCalls(), 16) << "opening a table reads its tag directory, no tag";
    fs.Clear();
    EXPECT_EQ(table->IndexFile()->CountTagEntries(0), kRows);
    EXPECT_GT(fs.ReadCalls(), 200) << "what walking the tag costs";
  }
  for (int i : {0, 4242, kRows - 1}) {
    auto table = Open(fs);
    fs.Clear();
    EXPECT_EQ(Lookup(*table, NameOf(i)), std::vector<int>{i + 1});
    EXPECT_LT(fs.ReadCalls(), kSampleReads) << "a point lookup reads paths down the tree";
  }
}

// Damage another program can leave behind, each of which must keep the tag from answering
// searches although no entry count is taken: records appended without their keys, and a
// pack that moved records to lower numbers without a rebuild.
TEST_F(IndexCountTest, TableChangedBehindTheIndexIsNotSearched) {
  const std::size_t record_length = 16;
  struct Case {
    const char* what;
    int records;                                         // count after the damage
    void (*damage)(std::vector<std::uint8_t>& records);  // the record area, without 0x1A
  };
  const Case cases[] = {
      {"one record appended", kRows + 1,
       [](std::vector<std::uint8_t>& r) {
         std::vector<std::uint8_t> last(r.end() - 16, r.end());
         last[1] = 'Z';  // a key of its own, past every other
         r.insert(r.end(), last.begin(), last.end());
       }},
      {"packed after record 100", kRows - 1,
       [](std::vector<std::uint8_t>& r) { r.erase(r.begin() + 100 * 16, r.begin() + 101 * 16); }},
      {"packed at the start", kRows - 1,
       [](std::vector<std::uint8_t>& r) { r.erase(r.begin(), r.begin() + 16); }},
  };
  const std::vector<std::uint8_t> original = xb::testing::ReadAll(dir_.File("look.dbf"));
  const std::size_t header_length =
      static_cast<std::size_t>(original[8]) | (static_cast<std::size_t>(original[9]) << 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    index_counts::ForgetAll();
    std::vector<std::uint8_t> image(original.begin(), original.begin() + header_length);
    std::vector<std::uint8_t> records(original.begin() + header_length, original.end() - 1);
    ASSERT_EQ(records.size(), kRows * record_length);
    c.damage(records);
    image.insert(image.end(), records.begin(), records.end());
    image.push_back(0x1A);
    image[4] = static_cast<std::uint8_t>(c.records & 0xFF);
    image[5] = static_cast<std::uint8_t>(c.records >> 8);
    xb::testing::WriteAll(dir_.File("look.dbf"), image);
    Settle();
    TFaultFileSystem fs(DefaultFileSystem());
    fs.SetFileFilter("look.cdx");
    auto table = Open(fs);
    ASSERT_EQ(table->GetRecordCount(), c.records);
    fs.Clear();
    EXPECT_FALSE(table->IndexFile()->GetIndexIsValid(0));
    EXPECT_TRUE(table->IndexFile()->GetIndexIsStale(0));
    EXPECT_LT(fs.ReadCalls(), kSampleReads) << "found without walking the tag";
  }
}

TEST_F(IndexCountTest, FileChangedByAnotherProgramIsCountedAgain) {
  TFaultFileSystem fs(DefaultFileSystem());
  fs.SetFileFilter("look.cdx");
  Open(fs)->IndexFile()->GetIndexIsValid(0);  // the process now knows the files

  // A write in place, same size: the stamps differ, so the tag is looked at again.
  xb::testing::SetByte(dir_.File("look.cdx"), 20, 0);
  auto reopened = Open(fs);
  fs.Clear();
  EXPECT_TRUE(reopened->IndexFile()->GetIndexIsValid(0));
  EXPECT_GT(fs.ReadCalls(), 0);
  reopened.reset();

  // A record appended without its key: the tag no longer answers and changes are refused.
  std::vector<std::uint8_t> image = xb::testing::ReadAll(dir_.File("look.dbf"));
  const std::size_t record_length = 16;
  image.pop_back();  // end-of-file byte
  image.insert(image.end(), image.end() - record_length, image.end());
  image.push_back(0x1A);
  image[4] = static_cast<std::uint8_t>((kRows + 1) & 0xFF);
  image[5] = static_cast<std::uint8_t>((kRows + 1) >> 8);
  xb::testing::WriteAll(dir_.File("look.dbf"), image);
  Settle();
  auto table = Open(fs);
  EXPECT_FALSE(table->IndexFile()->GetIndexIsValid(0));
  TVirtualValues row = Row("NEW");
  EXPECT_THAT([&] { table->InsertRecord(row); },
              ThrowsMessage<EDatabaseError>(HasSubstr("holds 20000 keys for 20001 records")));
  // Another table object of the process learns the same without a new walk... until the
  // rebuild, after which the tag serves searches again, here and after reopening.
  auto other = Open(fs);
  fs.Clear();
  EXPECT_TRUE(other->IndexFile()->GetIndexIsStale(0));
  EXPECT_EQ(fs.ReadCalls(), 0);
  other.reset();
  table->ReindexTable();
  EXPECT_TRUE(table->IndexFile()->GetIndexIsValid(0));
  table->Close();
  EXPECT_EQ(Lookup(*Open(fs), NameOf(kRows - 1)), (std::vector<int>{kRows, kRows + 1}));
}

TEST_F(IndexCountTest, OwnChangesKeepTheCountsKnown) {
  TFaultFileSystem fs(DefaultFileSystem());
  fs.SetFileFilter("look.cdx");
  {
    auto table = Open(fs);
    TVirtualValues row = Row("ADDED");
    table->InsertRecord(row);  // counts the tag first: it must be in step to be changed
    table->SetRecNo(0);
    table->SetRecordDeleted(true);
  }
  auto table = Open(fs);
  fs.Clear();
  EXPECT_EQ(Lookup(*table, "ADDED"), std::vector<int>{kRows + 1});
  EXPECT_LT(fs.ReadCalls(), 12) << "the tag was not walked again after our own changes";
  EXPECT_EQ(table->IndexFile()->CountTagEntries(0), table->GetRecordCount());
}

}  // namespace
}  // namespace xb
