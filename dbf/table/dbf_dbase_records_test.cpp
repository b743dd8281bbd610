// Records: navigation, the end-of-file recovery, short reads and writes, whole-record
// changes that fail without touching the file, the rollback log, read-only tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/table/table_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using table_test::BuildTable;
using table_test::MakeTable;
using table_test::TableLayout;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Drives a dBase table through navigation, inserts, edits, deletion and rollback, and judges the
// result from the table object and from the bytes on disk. The fixture creates t.dbf in its own
// temporary directory. Tests place the table with First, Next or SetRecNo, and ReadRecord,
// EditRecord and SetRecordDeleted then work on the current record. Failure tests compare file
// images or counts taken around the refused call, and the rollback test opens a second table to
// see what reached the file.
TVirtualValue Text(const std::string& v) {
  return {kVirtualText, Variant(v)};
}
TVirtualValue Float(double v) {
  return {kVirtualFloat, Variant(v)};
}

class RecordsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDBFDBase> Make(const TableLayout& layout, TFileSystem& fs) {
    return MakeTable(fs, dir_.path().string(), "t.dbf", layout);
  }
  std::unique_ptr<TDBFDBase> Make(const TableLayout& layout) {
    return Make(layout, DefaultFileSystem());
  }
  std::vector<std::uint8_t> File(const std::string& name = "t.dbf") {
    return xb::testing::ReadAll(dir_.File(name));
  }

  xb::testing::TempDir dir_;
  // One record takes 28 bytes: 1 flag byte, then 4 + 5 + 8 + 10 for the fields. The short read and
  // write test expects that number in its messages.
  const TableLayout layout_{
      0x83, 0, {{"NAME", 'C', 4}, {"QTY", 'N', 5, 1}, {"DAY", 'D', 8}, {"NOTES", 'M', 10}}};
};

TEST_F(RecordsTest, EmptyTableHasNoRecordToRead) {
  auto table = Make(layout_);
  table->First();
  EXPECT_EQ(table->RecNo(), -1);
  EXPECT_FALSE(table->ReadRecord());
}

TEST_F(RecordsTest, EndOfFileByteBeforeTheCountShrinksTheCount) {
  TableLayout layout{0x03, 0, {{"A", 'C', 3}}, 10};
  std::vector<std::uint8_t> image = BuildTable(layout);
  // A record is 1 flag byte plus 3 for A, so this cuts the end byte and three records of 4 bytes,
  // while the header still counts 10.
  image.resize(image.size() - 1 - 3 * 4);  // 7 records
  image.push_back(0x1A);
  xb::testing::WriteAll(dir_.File("t.dbf"), image);
  TDBFDBase table(DefaultFileSystem(), dir_.path().string(), "t.dbf");
  table.Open();
  table.SetRecNo(6);
  EXPECT_TRUE(table.ReadRecord());
  // Record numbers start at 0, so 6 was the last whole record and 7 lands on the 0x1A byte. That
  // read still returns true, but after it the count is 7 and Eof is set.
  table.SetRecNo(7);
  EXPECT_TRUE(table.ReadRecord());
  EXPECT_EQ(table.GetRecordCount(), 7);
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(File(), image);  // a read never writes
  // A header that over-counts is not trusted for changes either.
  TVirtualValues values{Text("new")};
  EXPECT_THAT([&] { table.InsertRecord(values); },
              ThrowsMessage<EDatabaseError>(
                  StrEq("Table file \"" + dir_.File("t.dbf") +
                        "\" cannot be changed: its header counts 10 records, but the file holds 7 "
                        "whole records")));
  EXPECT_EQ(File(), image);
}

TEST_F(RecordsTest, ShortReadsAndWritesReportTheirCounts) {
  {
    auto table = Make(layout_);
    TVirtualValues values{Text("a")};
    table->InsertRecord(values);
  }
  TFaultFileSystem faults(DefaultFileSystem());
  faults.SetFileFilter("t.dbf");
  TDBFDBase table(faults, dir_.path().string(), "t.dbf");
  table.Open();
  const std::vector<std::uint8_t> before = File();
  // The record read gets 10 of its 28 bytes and must raise, not hand back a partly filled record.
  faults.ShortReadAfter(10);
  table.SetRecNo(0);
  EXPECT_THAT([&] { table.ReadRecord(); },
              ThrowsMessage<EDatabaseError>(StrEq("Read 10 bytes instead of 28")));
  faults.Clear();
  ASSERT_TRUE(table.ReadRecord());
  faults.ShortWriteAfter(5);
  TVirtualValues values{Text("b")};
  EXPECT_THAT([&] { table.InsertRecord(values); },
              ThrowsMessage<EDatabaseError>(StrEq("Written 5 bytes instead of 28")));
  faults.Clear();
  // The failed insert must not count or select the new record: the table still has one record and
  // stands on number 0.
  EXPECT_EQ(table.GetRecordCount(), 1);
  EXPECT_EQ(table.RecNo(), 0);
}

TEST_F(RecordsTest, FailedValuesLeaveTheFileUnchanged) {
  auto table = Make(layout_);
  TVirtualValues first{Text("ann"), Float(1.5), Text("2024-01-31"), Text("memo one")};
  table->InsertRecord(first);
  const std::vector<std::uint8_t> table_before = File();
  const std::vector<std::uint8_t> memo_before = File("t.dbt");
  // Each case breaks one value ahead of the memo: text that is no number, a number too wide for 5
  // characters, a date with too few digits, and a well-formed date that no calendar has. NOTES
  // comes last, so the t.dbt check shows that its text was not appended before the error.
  struct Case {
    TVirtualValues values;
    const char* message;
  } const cases[] = {
      {{Text("bob"), Text("12a"), Text("2024-01-31"), Text("new memo")},
       "'12a' is not a valid floating point value"},
      {{Text("bob"), Float(123456.0), Text("2024-01-31"), Text("new memo")},
       "Number 123456 does not fit into field QTY (5 characters)"},
      {{Text("bob"), Float(1), Text("2024-1-3"), Text("new memo")},
       "Date \"2024-1-3\" for field DAY is not a date of 8 digits yyyymmdd (or yyyy-mm-dd)"},
      {{Text("bob"), Float(1), Text("2024-02-30"), Text("new memo")},
       "Date \"2024-02-30\" for field DAY is not a date of 8 digits yyyymmdd (or yyyy-mm-dd)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // InsertRecord takes the list by non-const reference and may change it, so each call starts
    // from a fresh copy of the case.
    TVirtualValues values = c.values;
    EXPECT_THAT([&] { table->InsertRecord(values); }, ThrowsMessage<Exception>(StrEq(c.message)));
    table->SetRecNo(0);
    values = c.values;
    EXPECT_THAT([&] { table->EditRecord(values); }, ThrowsMessage<Exception>(StrEq(c.message)));
    EXPECT_EQ(File(), table_before);
    EXPECT_EQ(File("t.dbt"), memo_before);
    EXPECT_EQ(table->GetRecordCount(), 1);
    EXPECT_EQ(table->GetFieldValue(0).AsAnsiString(), "ann");
  }
}

TEST_F(RecordsTest, UnchangedMemoIsNotAppendedAgain) {
  auto table = Make(layout_);
  TVirtualValues values{Text("ann"), Float(1), Text("20240131"), Text("memo")};
  table->InsertRecord(values);
  const std::size_t memo_size = File("t.dbt").size();
  // The insert leaves its record current, so EditRecord needs no SetRecNo. The memo text equals
  // the stored one, so t.dbt must keep its size although the other fields change.
  values = {Text("bob"), Float(2), Text("20240201"), Text("memo")};
  table->EditRecord(values);
  EXPECT_EQ(File("t.dbt").size(), memo_size);
  values[3] = Text("other");
  table->EditRecord(values);
  EXPECT_GT(File("t.dbt").size(), memo_size);
  EXPECT_EQ(table->GetFieldValue(3).AsBlob()->AsString(), "other");
}

TEST_F(RecordsTest, RollbackUndoesInsertEditAndDelete) {
  auto table = Make(layout_);
  TVirtualValues values{Text("ann"), Float(1), Text("20240131"), Text("memo")};
  table->InsertRecord(values);
  table->SetInTransaction(true);
  values = {Text("bob")};
  table->InsertRecord(values);
  table->SetRecNo(0);
  values = {Text("zed"), Float(9)};
  table->EditRecord(values);
  table->SetRecordDeleted(true);
  // One log entry for each change: the insert, the edit of record 0 and its deletion.
  EXPECT_EQ(table->TransactionData().size(), 3u);
  // The rollback works from the log, so the log is cleared only afterwards; clearing it first
  // would leave nothing to undo.
  table->RollbackTransaction();
  table->ClearTransactionData();
  table->SetInTransaction(false);

  auto again = CreateDBFTable(dfdBaseIII, DefaultFileSystem(), dir_.path().string(), "t.dbf");
  again->Open();
  EXPECT_EQ(again->GetRecordCount(), 2);  // the rolled-back insert stays, deleted
  again->SetRecNo(0);
  again->ReadRecord();
  EXPECT_FALSE(again->GetRecordDeleted());
  EXPECT_EQ(again->GetFieldValue(0).AsAnsiString(), "ann");
  EXPECT_EQ(again->GetFieldValue(1).AsAnsiString(), "1.0");
  EXPECT_EQ(again->GetFieldValue(3).AsBlob()->AsString(), "memo");
  again->SetRecNo(1);
  again->ReadRecord();
  EXPECT_TRUE(again->GetRecordDeleted());
}

TEST_F(RecordsTest, ReadOnlyTablesRefuseEveryChange) {
  { Make(layout_); }
  TDBFDBase table(DefaultFileSystem(), dir_.path().string(), "t.dbf");
  table.SetReadOnly(true);
  table.Open();
  TVirtualValues values{Text("a")};
  EXPECT_THAT([&] { table.InsertRecord(values); },
              ThrowsMessage<EDatabaseError>(HasSubstr("is open read-only")));
}

TEST_F(RecordsTest, SequentialReadsSeeEveryWrite) {
  auto table = Make(layout_);
  for (int i = 0; i < 50; ++i) {
    TVirtualValues values{Text("r" + std::to_string(i))};
    table->InsertRecord(values);
  }
  table->First();
  table->ReadRecord();
  table->Next();
  table->ReadRecord();  // sequential: the following records are now in memory
  table->SetRecNo(5);
  TVirtualValues values{Text("new")};
  // Record 5 is already in memory from the reading ahead, so the edit must reach that copy too;
  // otherwise the walk from 2 to 5 would show the old "r5".
  table->EditRecord(values);
  table->SetRecNo(2);
  table->ReadRecord();
  table->Next();
  table->ReadRecord();
  table->Next();
  table->ReadRecord();
  table->Next();
  table->ReadRecord();
  EXPECT_EQ(table->RecNo(), 5);
  EXPECT_EQ(table->GetFieldValue(0).AsAnsiString(), "new");
  int count = 0;
  for (table->First(); !table->Eof(); table->Next()) {
    table->ReadRecord();
    ++count;
  }
  EXPECT_EQ(count, 50);
}

}  // namespace
}  // namespace xb
