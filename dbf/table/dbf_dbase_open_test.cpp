// Opening table files: dialect choice, structural checks and their messages, real-file
// layouts (missing terminator, wide character fields, untrusted displacements), missing
// memo and index files.

#include <cstring>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/datetime.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_encoding.h"
#include "dbf/table/table_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using table_test::BuildTable;
using table_test::FieldLayout;
using table_test::MakeTable;
using table_test::TableLayout;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class OpenTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDBFDBase> OpenBytes(const std::vector<std::uint8_t>& image,
                                       const std::string& name = "t.dbf") {
    xb::testing::WriteAll(dir_.File(name), image);
    auto table = CreateDBFTable(DBFFormatFromVersionByte(image.empty() ? 0 : image[0]), fs_,
                                dir_.path().string(), name);
    table->Open();
    return table;
  }

  xb::testing::TempDir dir_;
  TFileSystem& fs_ = DefaultFileSystem();
};

// Real writers use letters outside their dialect's list (F in dBase III shapefiles, I in
// 0x03 tables, O in Visual FoxPro tables): each is read with the layout of the dialect that
// defines it.
TEST_F(OpenTest, LettersOfOtherDialectsAreReadWithTheirOwnLayout) {
  const TDateTime when = EncodeDate(2000, 1, 1) + 1.0 / 24;
  auto le32 = [](std::int32_t v) {
    std::vector<std::uint8_t> b(4);
    dbf_bytes::StoreLE32(b.data(), static_cast<std::uint32_t>(v));
    return b;
  };
  auto le64 = [](std::uint64_t v) {
    std::vector<std::uint8_t> b(8);
    for (int i = 0; i < 8; ++i)
      b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  auto text = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
  const auto o_bytes = DoubleToDBase7Data(-2.25);
  const auto at_bytes = DateTimeToDBaseTimeStamp(when);
  std::vector<std::uint8_t> t_bytes = le32(2451545);  // Julian day of 2000-01-01
  const std::vector<std::uint8_t> t_ms = le32(3600000);
  t_bytes.insert(t_bytes.end(), t_ms.begin(), t_ms.end());
  struct Field {
    FieldLayout field;                // name, letter, length
    std::vector<std::uint8_t> bytes;  // the field's bytes in record 1
    TFieldType type;                  // described data type
    std::string value;                // the value as text
  };
  const std::vector<Field> fields = {
      {{"F", 'F', 6, 2}, text("  1.50"), ftDouble, "1.50"},
      {{"I", 'I', 4}, le32(-7), ftInt32, "-7"},
      {{"O", 'O', 8}, {o_bytes.begin(), o_bytes.end()}, ftDouble, "-2.25"},
      {{"Y", 'Y', 8, 4}, le64(123450), ftCurrency, "12.345"},
      {{"T", 'T', 8}, t_bytes, ftDateTime, "2000-01-01 01:00:00"},
      {{"AT", '@', 8}, {at_bytes.begin(), at_bytes.end()}, ftDateTime, "2000-01-01 01:00:00"},
      {{"PLUS", '+', 4}, {0x80, 0, 0, 5}, ftInt32, "5"},
      {{"V", 'V', 5}, text("ab   "), ftString, "ab"},
      {{"B", 'B', 8}, le64(0x4004000000000000ULL), ftDouble, "2.5"},
  };
  for (const std::uint8_t version : {std::uint8_t{0x03}, std::uint8_t{0x30}, std::uint8_t{0xF5}}) {
    SCOPED_TRACE(static_cast<int>(version));
    TableLayout layout;
    layout.version = version;
    layout.records = 1;
    for (const Field& f : fields)
      layout.fields.push_back(f.field);
    std::vector<std::uint8_t> image = BuildTable(layout);
    std::size_t pos = 32 + 32 * fields.size() + 1 + 1;  // header, terminator, deletion flag
    for (const Field& f : fields) {
      std::copy(f.bytes.begin(), f.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(pos));
      pos += f.bytes.size();
    }
    auto table = OpenBytes(image);
    table->SetRecNo(0);
    table->ReadRecord();
    int bit = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int n = static_cast<int>(i);
      SCOPED_TRACE(fields[i].field.name);
      TVirtualFieldDesc desc;
      table->DescribeField(n, bit, desc);
      EXPECT_EQ(desc.DataType, fields[i].type);
      ASSERT_FALSE(table->GetFieldNull(n));
      const Variant v = table->GetFieldValue(n);
      std::string shown = v.AsAnsiString();
      if (v.VarType() == varDate) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
        DecodeDateTime(v.AsDateTime(), y, mo, d, h, mi, sec, ms);
        shown = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, mo, d, h, mi, sec);
      }
      EXPECT_EQ(shown, fields[i].value);
    }
  }
}

TEST(DialectChoice, VersionByteFirstMatchWins) {
  struct Case {
    std::uint8_t version;
    TDBFFormat format;
  } const cases[] = {{0x03, dfdBaseIII}, {0x83, dfdBaseIII},     {0x8B, dfdBaseV},
                     {0x04, dfdBaseVII}, {0x8C, dfdBaseVII},     {0xF5, dfFoxPro2},
                     {0x75, dfFoxPro2},  {0x30, dfVisualFoxPro}, {0x32, dfVisualFoxPro},
                     {0xE5, dfHiPerSix}, {0x65, dfdBaseIII},     {0xED, dfdBaseV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    EXPECT_EQ(DBFFormatFromVersionByte(c.version), c.format);
  }
}

TEST(TableName, NamesThatLeaveTheFolderAreRejected) {
  for (const char* name : {"../x.dbf", "a/b.dbf", "..", "", "a\\b.dbf"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TDBFDBase(DefaultFileSystem(), "/data", name), EDatabaseError);
  }
  EXPECT_EQ(TDBFDBase(DefaultFileSystem(), "/data", "task").FileName(), "/data/task.DBF");
  EXPECT_EQ(TDBFDBase(DefaultFileSystem(), "/data/", "x..y.dbf").FileName(), "/data/x..y.dbf");
}

TEST_F(OpenTest, StructureReadsFieldsOffsetsAndNames) {
  TableLayout layout;
  layout.fields = {{"ABCDEFGHIJK", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}};
  auto table = MakeTable(fs_, dir_.path().string(), "t.dbf", layout);
  ASSERT_EQ(table->GetFieldCount(), 3);
  EXPECT_EQ(table->GetFieldName(0), "ABCDEFGHIJK");
  EXPECT_EQ(table->GetFieldOffset(2), 19);
  EXPECT_EQ(table->GetFieldNo("amount"), 1);
  EXPECT_EQ(table->GetFieldNo("nothing"), -1);
  int bit = 1;
  TVirtualFieldDesc desc;
  table->DescribeField(1, bit, desc);
  EXPECT_EQ(desc.DataType, ftDouble);
  EXPECT_EQ(desc.Length, 8);
  EXPECT_EQ(desc.Scale, 2);
  EXPECT_TRUE(desc.Required);
  table->DescribeField(2, bit, desc);
  EXPECT_EQ(desc.DataType, ftDate);
}

TEST_F(OpenTest, DamagedStructuresFailWithTheirMessage) {
  struct Case {
    const char* what;
    TableLayout layout;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
    int kind;  // 0: EDatabaseError, exact text; 1: EDatabaseError containing it; 2: assertion
  };
  const std::vector<Case> cases = {
      {"unknown letter in dBase III",
       {0x03, 0, {{"X", 'Z', 4}}},
       nullptr,
       "Feild type Z not allowed for table type dfdBaseIII",
       0},
      {"unknown letter",
       {0x30, 0, {{"X", 'Z', 4}}},
       nullptr,
       "Feild type Z not allowed for table type dfVisualFoxPro",
       0},
      // A zero type byte must not end the message.
      {"type byte zero",
       {0x03, 0, {{"X", '\0', 4}}},
       nullptr,
       "Feild type 0x00 not allowed for table type dfdBaseIII",
       0},
      {"date of 7", {0x03, 0, {{"X", 'D', 7}}}, nullptr, "Field type \"D\" size 7 mismatch", 2},
      {"numeric of 33",
       {0x03, 0, {{"X", 'N', 33}}},
       nullptr,
       "Field type \"N\" size 33 mismatch",
       2},
      {"VFP double of 4",
       {0x30, 0, {{"X", 'B', 4}}},
       nullptr,
       "Field type \"B\" size 4 mismatch",
       2},
      {"record length 0",
       {0x03, 0, {{"X", 'C', 4}}},
       [](std::vector<std::uint8_t>& b) { b[10] = b[11] = 0; },
       "record length 0",
       2},
      {"dBase II",
       {0x03, 0, {{"X", 'C', 4}}},
       [](std::vector<std::uint8_t>& b) { b[0] = 2; },
       "is a dBase II file",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> image = BuildTable(c.layout);
    if (c.damage)
      c.damage(image);
    try {
      OpenBytes(image);
      ADD_FAILURE() << "opened";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(c.kind, 2);
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    } catch (const EDatabaseError& e) {
      EXPECT_NE(c.kind, 2);
      if (c.kind == 0) {
        EXPECT_STREQ(e.what(), c.message);
      } else {
        EXPECT_THAT(e.what(), HasSubstr(c.message));
      }
    }
  }
}

TEST_F(OpenTest, ShortFilesAndShortReads) {
  // A header of fewer than 32 bytes.
  EXPECT_THAT([&] { OpenBytes(xb::testing::FromHex("03 7c 05 01 00 00 00 00 41 00")); },
              ThrowsMessage<EDatabaseError>(StrEq("Error: FileStream.Size 10, readed 10")));

  // A descriptor cut by a short read.
  TableLayout layout;
  layout.fields = {{"A", 'C', 4}, {"B", 'C', 4}};
  xb::testing::WriteAll(dir_.File("t.dbf"), BuildTable(layout));
  TFaultFileSystem faults(DefaultFileSystem());
  faults.ShortReadAfter(32 + 40);
  TDBFDBase table(faults, dir_.path().string(), "t.dbf");
  EXPECT_THAT([&] { table.Open(); }, ThrowsMessage<EDatabaseError>(StrEq("error: readed 8")));
  EXPECT_FALSE(table.Active());
  faults.Clear();
  EXPECT_TRUE(table.Open());
  EXPECT_EQ(table.GetFieldCount(), 2);

  // Records that are not there (a compressed file with a plain header).
  layout.records = 40;
  std::vector<std::uint8_t> image = BuildTable(layout);
  image.resize(image.size() - 200);
  EXPECT_THAT([&] { OpenBytes(image); },
              ThrowsMessage<EDatabaseError>(HasSubstr("but its header promises 40 records")));
}

TEST_F(OpenTest, RealFileLayouts) {
  // No terminator: the header length ends the list; a 0x0A ends it like 0x0D.
  TableLayout layout;
  layout.fields = {{"NAME", 'C', 5}};
  std::vector<std::uint8_t> image = BuildTable(layout);
  image[64] = 0;  // where the terminator belongs
  EXPECT_EQ(OpenBytes(image)->GetFieldCount(), 1);
  image[64] = 0x0A;
  EXPECT_EQ(OpenBytes(image, "u.dbf")->GetFieldCount(), 1);

  // A character length above 255 kept in the decimals byte, confirmed by the record length.
  TableLayout wide;
  wide.version = 0xF5;
  wide.fields = {{"NOTE", 'C', 44, 1}, {"N", 'N', 3}};
  image = BuildTable(wide);
  image[10] = static_cast<std::uint8_t>((1 + 300 + 3) & 0xFF);
  image[11] = static_cast<std::uint8_t>((1 + 300 + 3) >> 8);
  auto table = OpenBytes(image, "w.dbf");
  EXPECT_EQ(table->FieldLength(0), 300);
  EXPECT_EQ(table->GetFieldOffset(1), 301);
  EXPECT_EQ(table->GetFieldNumDecimal(0), 0);

  // Visual FoxPro displacements that do not form a layout (all 0) are not trusted; valid
  // ones in another order are.
  TableLayout vfp;
  vfp.version = 0x30;
  vfp.fields = {{"A", 'C', 2}, {"B", 'C', 3}};
  image = BuildTable(vfp);
  image[32 + 12] = 0;
  image[64 + 12] = 0;
  EXPECT_EQ(OpenBytes(image, "v.dbf")->GetFieldOffset(1), 3);
  image[32 + 12] = 4;
  image[64 + 12] = 1;
  auto swapped = OpenBytes(image, "s.dbf");
  EXPECT_EQ(swapped->GetFieldOffset(0), 4);
  EXPECT_EQ(swapped->GetFieldOffset(1), 1);

  // A field running past the record length.
  image = BuildTable(layout);
  image[10] = 3;
  EXPECT_THAT([&] { OpenBytes(image, "p.dbf"); },
              ThrowsMessage<EDatabaseError>(HasSubstr("past the record length 3")));
}

TEST_F(OpenTest, MissingMemoFileLeavesOtherFieldsReadable) {
  TableLayout layout;
  layout.version = 0x83;
  layout.fields = {{"NAME", 'C', 5}, {"NOTES", 'M', 10}};
  layout.records = 1;
  std::vector<std::uint8_t> image = BuildTable(layout);
  const std::size_t record = image.size() - 1 - 16;
  memcpy(image.data() + record + 1, "Ann  ", 5);
  memcpy(image.data() + record + 6, "         1", 10);
  auto table = OpenBytes(image);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(table->GetFieldValue(0).AsAnsiString(), "Ann");
  EXPECT_FALSE(table->GetFieldNull(1));
  EXPECT_THAT([&] { table->GetFieldValue(1); },
              ThrowsMessage<EDatabaseError>(AllOf(StartsWith("Memo file \"" + dir_.File("t.dbt")),
                                                  HasSubstr("No such file"))));
}

// Some writers give a Visual FoxPro table memo fields and the .FPT but no memo mark in
// byte 28: the memo file is found by its name, and the header keeps what it says.
TEST_F(OpenTest, MemoFileFoundByNameWithoutTheMemoMark) {
  TableLayout layout;
  layout.version = 0x30;
  layout.flags = 0x02;
  layout.fields = {{"NAME", 'C', 5}, {"NOTES", 'M', 4}};
  {
    auto table = MakeTable(fs_, dir_.path().string(), "v.dbf", layout);
    TVirtualValues values{{kVirtualText, Variant(std::string("ann"))},
                          {kVirtualText, Variant(std::string("first memo"))}};
    table->InsertRecord(values);
  }
  std::vector<std::uint8_t> image = xb::testing::ReadAll(dir_.File("v.dbf"));
  image[28] = 0;
  xb::testing::WriteAll(dir_.File("v.dbf"), image);
  auto table = OpenBytes(image, "v.dbf");
  ASSERT_NE(table->MemoFile(), nullptr);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(table->GetFieldValue(1).AsBlob()->AsBytes(),
            TBytes(std::begin("first memo"), std::end("first memo") - 1));
  TVirtualValues change{{kVirtualText, Variant(std::string("ann"))},
                        {kVirtualText, Variant(std::string("changed"))}};
  table->EditRecord(change);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(table->GetFieldValue(1).AsBlob()->AsBytes(),
            TBytes({'c', 'h', 'a', 'n', 'g', 'e', 'd'}));
  EXPECT_EQ(xb::testing::ReadAll(dir_.File("v.dbf"))[28], 0);
  // Without the file the memo field still names what is missing.
  table->Close();
  std::filesystem::remove(dir_.File("v.fpt"));
  table = OpenBytes(image, "v.dbf");
  EXPECT_EQ(table->MemoFile(), nullptr);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(table->GetFieldValue(0).AsAnsiString(), "ann");
  EXPECT_THAT([&] { table->GetFieldValue(1); },
              ThrowsMessage<EDatabaseError>(StrEq("Table \"" + dir_.File("v.dbf") +
                                                  "\" has no memo file for memo field NOTES")));
}

TEST_F(OpenTest, ProductionIndexFlag) {
  TableLayout layout;
  layout.version = 0x30;
  layout.flags = 0x01;
  layout.fields = {{"A", 'C', 2}};
  // Flag set, index file absent: the table opens without an index.
  auto table = OpenBytes(BuildTable(layout));
  EXPECT_EQ(table->IndexKind(), 0);
  // dBase III never opens an index.
  layout.version = 0x03;
  xb::testing::WriteAll(dir_.File("d.mdx"), std::vector<std::uint8_t>(1024, 0));
  EXPECT_EQ(OpenBytes(BuildTable(layout), "d.dbf")->IndexKind(), 0);
}

// dBase IV writes tables without memo with the dBase III version byte; the production
// index flag and the .MDX beside the table make it a dBase IV table (handled as dBase V).
TEST_F(OpenTest, DBaseIVTableWithDBaseIIIVersionByte) {
  TFileSystem& fs = DefaultFileSystem();
  std::vector<std::uint8_t> header(32, 0);
  header[0] = 0x03;
  header[28] = 0x01;
  xb::testing::WriteAll(dir_.File("e.dbf"), header);
  const std::string table = dir_.File("e.dbf");
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfdBaseIII);  // no .MDX beside it
  xb::testing::WriteAll(dir_.File("e.MDX"), std::vector<std::uint8_t>(1024, 0));
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfdBaseV);
  EXPECT_EQ(DBFFormatOfFile(fs, table), dfdBaseV);
  header[28] = 0;
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfdBaseIII);  // not flagged
  // Other writers do the same with a .CDX: FoxPro 2, unless an .MDX is there too.
  header[28] = 1;
  xb::testing::WriteAll(dir_.File("e.cdx"), std::vector<std::uint8_t>(1024, 0));
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfdBaseV);
  std::filesystem::remove(dir_.File("e.MDX"));
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfFoxPro2);
  EXPECT_EQ(DBFFormatOfFile(fs, table), dfFoxPro2);
  header[28] = 0;
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfdBaseIII);
  header[0] = 0x30;
  header[28] = 1;
  EXPECT_EQ(DBFFormatOfTable(fs, table, header), dfVisualFoxPro);
}

}  // namespace
}  // namespace xb
