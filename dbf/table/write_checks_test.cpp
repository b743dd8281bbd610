// Headers that would send a write to the wrong place: a table, memo or index file whose
// header fails its checks stays readable, and every change is refused before a byte is
// written, naming the file and the reason.

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/table_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using table_test::MakeTable;
using table_test::TableLayout;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Only kVirtualText values come from here; the numeric QTY values below are spelled out with
// kVirtualInteger, since tag and variant have to agree.
TVirtualValue Text(const std::string& v) {
  return {kVirtualText, Variant(v)};
}

// Patches the file on disk by reading it whole, changing four bytes and writing it back. The
// offset is not checked, so offset + 4 must lie within the file, and the table should be closed,
// or an open object would go on with the header it has already read.
void PatchLE32(const std::string& path, std::size_t offset, std::uint32_t value) {
  std::vector<std::uint8_t> bytes = testing::ReadAll(path);
  dbf_bytes::StoreLE32(bytes.data() + offset, value);
  testing::WriteAll(path, bytes);
}

// Same rules as PatchLE32, with two bytes; used for the header length at offset 8, where a
// four-byte store would also overwrite the record length at offset 10.
void PatchLE16(const std::string& path, std::size_t offset, std::uint16_t value) {
  std::vector<std::uint8_t> bytes = testing::ReadAll(path);
  dbf_bytes::StoreLE16(bytes.data() + offset, value);
  testing::WriteAll(path, bytes);
}

// Each test runs in the same order: create sound files, change bytes on the disk, then reopen with
// a new table object. The damage has to come between the two table objects, because it is the
// opening that reads the header under test.
class WriteChecks : public ::testing::Test {
 protected:
  // Three records with memos "memo 0" .. "memo 2" in a table of `version`.
  void MakeFiles(std::uint8_t version) {
    // Gives a record length of 1 + 4 + 10 = 15 and, for version 0x83, a header length of 32 + 2 *
    // 32 + 1 = 97. The messages expected below contain both numbers, so changing a field here
    // changes them too.
    TableLayout layout{version, 0, {{"NAME", 'C', 4}, {"NOTES", 'M', 10}}};
    auto table = MakeTable(DefaultFileSystem(), dir_.path().string(), "t.dbf", layout);
    for (int i = 0; i < 3; ++i) {
      // The memo text carries the record number, so a memo that was overwritten or mixed up with a
      // neighbour's shows at once.
      TVirtualValues values{Text("n" + std::to_string(i)), Text("memo " + std::to_string(i))};
      table->InsertRecord(values);
    }
  }
  // Opens the existing files without writing them, unlike MakeTable. The open itself must succeed
  // on a damaged header, as the refusal is expected only when a change is tried.
  std::unique_ptr<TDBFDBase> Reopen(std::uint8_t version) {
    auto table = CreateDBFTable(DBFFormatFromVersionByte(version), DefaultFileSystem(),
                                dir_.path().string(), "t.dbf");
    table->Open();
    return table;
  }
  // Moves the table to `rec` (counted from 0) and leaves it there, so a test that edits afterwards
  // must call SetRecNo again. Field 1 is NOTES.
  std::string Memo(TDBFDBase& table, int rec) {
    table.SetRecNo(rec);
    table.ReadRecord();
    const TBytes bytes = table.GetFieldValue(1).AsBlob()->AsBytes();
    return std::string(bytes.begin(), bytes.end());
  }

  // One folder serves all the cases of a test, which is why the loops empty it before each round.
  testing::TempDir dir_;
};

TEST_F(WriteChecks, DamagedHeadersRefuseEveryChangeAndKeepReading) {
  struct Case {
    const char* what;
    std::uint8_t version;
    // Runs after MakeFiles has destroyed its table and before Reopen.
    std::function<void(WriteChecks&)> damage;
    std::string message;  // after the quoted file name
    int records_read;     // records the reads see (-1: records lie misplaced, not read)
  };
  // The paths come before the table of cases because the expected messages embed them and the
  // damage lambdas capture them by reference.
  const std::string dbf = dir_.File("t.dbf");
  const std::string dbt = dir_.File("t.dbt");
  const std::string fpt = dir_.File("t.fpt");
  const Case cases[] = {
      {"count with the top bit", 0x83, [&](WriteChecks&) { PatchLE32(dbf, 4, 0x80000001U); },
       "Table file \"" + dbf +
           "\" cannot be changed: its header counts 2147483649 records, but the file holds 3 "
           "whole records",
       3},
      {"count of all ones", 0x83, [&](WriteChecks&) { PatchLE32(dbf, 4, 0xFFFFFFFFU); },
       "Table file \"" + dbf +
           "\" cannot be changed: its header counts 4294967295 records, but the file holds 3 "
           "whole records",
       3},
      // Records would start inside the descriptors: only the first field is seen.
      {"header length one descriptor short", 0x83, [&](WriteChecks&) { PatchLE16(dbf, 8, 65); },
       "Table file \"" + dbf +
           "\" cannot be changed: its record length 15 is not the sum of its field lengths "
           "and the deletion flag (5)",
       3},
      {"header length past the terminator", 0x83, [&](WriteChecks&) { PatchLE16(dbf, 8, 100); },
       "Table file \"" + dbf +
           "\" cannot be changed: its header length 100 does not fit the end of its field "
           "descriptors (97)",
       -1},
      // One byte off: records would start on the terminator, or one byte into the first.
      {"header length on the terminator", 0x83, [&](WriteChecks&) { PatchLE16(dbf, 8, 96); },
       "Table file \"" + dbf +
           "\" cannot be changed: its header length 96 does not fit the end of its field "
           "descriptors (97)",
       -1},
      {"header length one past the records' start", 0x83,
       [&](WriteChecks&) { PatchLE16(dbf, 8, 98); },
       "Table file \"" + dbf +
           "\" cannot be changed: its header length 98 does not fit the end of its field "
           "descriptors (97)",
       -1},
      {"memo next free block past the end", 0x83, [&](WriteChecks&) { PatchLE32(dbt, 0, 5000); },
       "Memo file \"" + dbt +
           "\" cannot be changed: its next free block 5000 lies past the end of the file (4 "
           "blocks of 512 bytes)",
       3},
      {"an .FPT that is no .FPT", 0xF5,
       [&](WriteChecks&) {
         // Only the high byte of the big-endian number at bytes 4-5 changes: 0x12 followed by 0x00
         // reads as 0x1200, the 4608 in the message.
         std::vector<std::uint8_t> bytes = testing::ReadAll(fpt);
         bytes[4] = 0x12;
         testing::WriteAll(fpt, bytes);
       },
       "Memo file \"" + fpt +
           "\" cannot be changed: its header is not that of an .FPT memo file (bytes 4-5 hold "
           "4608)",
       3},  // Another writer's structural index, which this dialect never opens.
      {"HiPer-Six table with a flagged .CDX", 0xE5,
       [&](WriteChecks&) {
         // Sets the index flag in header byte 28 and puts a file of zeros under the matching name.
         // The refusal has to come from the flag and the dialect, as the file holds no usable
         // index.
         testing::SetByte(dbf, 28, 0x01);
         testing::WriteAll(dir_.File("t.cdx"), std::vector<std::uint8_t>(1024, 0));
       },
       "Table file \"" + dbf + "\" cannot be changed: its header flags the index file \"" +
           dir_.File("t.cdx") + "\", which this dialect does not keep up to date",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files of the previous case must go first: a leftover t.cdx or a memo file of another dialect
    // would otherwise lie beside the new table.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(entry.path());
    MakeFiles(c.version);
    c.damage(*this);
    // Taken after the damage, so the comparison at the end shows that the refused changes wrote
    // nothing, not even a repair of the header.
    const std::vector<std::uint8_t> table_before = testing::ReadAll(dbf);
    // The memo file's extension depends on the dialect: .fpt for 0xF5, .smt for 0xE5, .dbt for the
    // 0x83 cases.
    const std::string memo_file =
        c.version == 0xF5 ? fpt : (c.version == 0xE5 ? dir_.File("t.smt") : dbt);
    const std::vector<std::uint8_t> memo_before = testing::ReadAll(memo_file);
    auto table = Reopen(c.version);
    // The reason can be asked for before any change is tried, and must be word for word the text
    // the exceptions carry.
    EXPECT_EQ(table->WriteProblem(), c.message);
    if (c.records_read >= 0) {
      int seen = 0;
      // Reading goes by the whole records in the file, not by the header: with a count of
      // 2147483649 the loop still has to stop after 3.
      for (table->First(); !table->Eof(); table->Next()) {
        table->ReadRecord();
        ++seen;
      }
      EXPECT_EQ(seen, c.records_read);
    }
    TVirtualValues values{Text("new"), Text("new memo")};
    EXPECT_THAT([&] { table->InsertRecord(values); },
                ThrowsMessage<EDatabaseError>(StrEq(c.message)));
    // The scan above ends past the last record, so the edit and the deletion each choose an
    // existing record first.
    table->SetRecNo(0);
    EXPECT_THAT([&] { table->EditRecord(values); },
                ThrowsMessage<EDatabaseError>(StrEq(c.message)));
    table->SetRecNo(1);
    EXPECT_THAT([&] { table->SetRecordDeleted(true); },
                ThrowsMessage<EDatabaseError>(StrEq(c.message)));
    EXPECT_EQ(testing::ReadAll(dbf), table_before);
    EXPECT_EQ(testing::ReadAll(memo_file), memo_before);
  }
}

// A next free block inside the used blocks (seen in a real dBase III memo file) must not
// let a new memo overwrite another record's.
TEST_F(WriteChecks, MemoNextFreeInsideUsedBlocksAppendsAtTheEnd) {
  for (std::uint8_t version : {std::uint8_t{0x83}, std::uint8_t{0x8B}, std::uint8_t{0xF5}}) {
    // The cast makes the trace show a number; a std::uint8_t would print as a character.
    SCOPED_TRACE(static_cast<int>(version));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(entry.path());
    MakeFiles(version);
    const std::string memo = dir_.File(version == 0xF5 ? "t.fpt" : "t.dbt");
    std::vector<std::uint8_t> bytes = testing::ReadAll(memo);
    if (version == 0xF5) {
      bytes[0] = bytes[1] = bytes[2] = 0;
      bytes[3] = 8;  // the first memo's block (big-endian)
    } else {
      // Block 0 holds the header, so block 1 is where the first memo starts. A writer that used
      // this number as it stands would put the new text over "memo 0".
      dbf_bytes::StoreLE32(bytes.data(), 1);
    }
    testing::WriteAll(memo, bytes);
    auto table = Reopen(version);
    // A next free block that is too low does not block changes, unlike one past the end, because
    // the writer can append at the end of the file instead.
    EXPECT_EQ(table->WriteProblem(), "");
    table->SetRecNo(2);
    TVirtualValues values{Text("n2"), Text("a changed memo of record two")};
    table->EditRecord(values);
    EXPECT_EQ(Memo(*table, 0), "memo 0");
    EXPECT_EQ(Memo(*table, 1), "memo 1");
    EXPECT_EQ(Memo(*table, 2), "a changed memo of record two");
  }
}

// An MDX whose next free page lies far past its end would grow by gigabytes per node.
TEST_F(WriteChecks, IndexNextFreePastTheEndRefusesChanges) {
  TableLayout layout{0x03, 0x01, {{"NAME", 'C', 10}}};
  testing::WriteAll(dir_.File("i.dbf"), table_test::BuildTable(layout));
  TFileSystem& fs = DefaultFileSystem();
  {
    // The inner scope destroys this table before the index file is patched, so the damage is seen
    // by a newly opened table only.
    auto maker = CreateDBFTable(dfdBaseV, fs, dir_.path().string(), "i.dbf");
    maker->Open();
    maker->GetIndexClass().create(fs, dir_.File("i.mdx"), maker.get(), true, {{0, ""}});
  }
  // 0x7FFFFF00 is 2147483392, the number in the message. It still fits a signed 32-bit integer, so
  // the check cannot depend on the value turning negative.
  PatchLE32(dir_.File("i.mdx"), 32, 0x7FFFFF00U);
  const std::vector<std::uint8_t> before = testing::ReadAll(dir_.File("i.mdx"));
  auto table = CreateDBFTable(dfdBaseV, fs, dir_.path().string(), "i.dbf");
  table->Open();
  // Without an attached index the insert would have no tag to update and the refusal below would
  // test nothing.
  ASSERT_NE(table->IndexFile(), nullptr);
  const std::string message = "Index file \"" + dir_.File("i.mdx") +
                              "\" cannot be changed: its next free page 2147483392 lies past "
                              "the end of the file (8 pages)";
  TVirtualValues values{Text("x")};
  EXPECT_THAT([&] { table->InsertRecord(values); }, ThrowsMessage<EDatabaseError>(StrEq(message)));
  EXPECT_EQ(testing::ReadAll(dir_.File("i.mdx")), before);
}

// Another program changed a record without its index, the entry count still matching:
// an update or deletion would leave the old key behind, so it stops before writing.
TEST_F(WriteChecks, TagOutOfStepWithItsRecordStopsTheChange) {
  TableLayout layout{0x30, 0x01, {{"NAME", 'C', 6}, {"QTY", 'N', 4}}};
  testing::WriteAll(dir_.File("o.dbf"), table_test::BuildTable(layout));
  TFileSystem& fs = DefaultFileSystem();
  {
    auto table = CreateDBFTable(dfVisualFoxPro, fs, dir_.path().string(), "o.dbf");
    table->Open();
    table->GetIndexClass().create(fs, dir_.File("o.cdx"), table.get(), true, {{0, ""}, {1, ""}});
    // Opened again so that the inserts go through a table that found o.cdx on the disk when it
    // opened.
    table->Close();
    table->Open();
    for (const char* name : {"ann", "bob", "cy"}) {
      TVirtualValues values{Text(name), {kVirtualInteger, Variant(1)}};
      table->InsertRecord(values);
    }
  }
  std::vector<std::uint8_t> dbf = testing::ReadAll(dir_.File("o.dbf"));
  // The header length is 32 + 2 * 32 + 1 = 97 and a record is 1 + 6 + 4 = 11 bytes, so the second
  // record starts at 97 + 11 = 108. Its first byte is the deletion flag, which puts the "b" of
  // "bob" at 109.
  const std::size_t record1 = dbf[8] + 256u * dbf[9] + 11u;  // record length 11
  dbf[record1 + 1] = 'B';                                    // "bob" -> "Bob", index untouched
  testing::WriteAll(dir_.File("o.dbf"), dbf);
  const std::vector<std::uint8_t> cdx = testing::ReadAll(dir_.File("o.cdx"));
  auto table = CreateDBFTable(dfVisualFoxPro, fs, dir_.path().string(), "o.dbf");
  table->Open();
  const std::string message = "index tag NAME of \"" + dir_.File("o.dbf") +
                              "\" is out of step with its table; REINDEX rebuilds it";
  // Record numbers start at 0 here, so 1 is the record now reading "Bob" while its tag still holds
  // "bob".
  table->SetRecNo(1);
  TVirtualValues values{Text("bo"), {kVirtualInteger, Variant(2)}};
  EXPECT_THAT([&] { table->EditRecord(values); }, ThrowsMessage<EDatabaseError>(StrEq(message)));
  EXPECT_THAT([&] { table->SetRecordDeleted(true); },
              ThrowsMessage<EDatabaseError>(StrEq(message)));
  EXPECT_EQ(testing::ReadAll(dir_.File("o.dbf")), dbf);
  EXPECT_EQ(testing::ReadAll(dir_.File("o.cdx")), cdx);
  // Records in step still change, and REINDEX brings the tag back.
  table->SetRecNo(0);
  // Record 0 still matches its keys, so the edit goes through even though another record of the
  // same tag does not.
  table->EditRecord(values);
  table->ReindexTable();
  table->SetRecNo(1);
  // The same edit that was refused above must now pass without an exception. It also gives records
  // 0 and 1 equal keys in both tags, which these tags have to accept.
  table->EditRecord(values);
}

}  // namespace
}  // namespace xb
