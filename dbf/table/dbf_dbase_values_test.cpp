// Field values of every dialect: round trips through the file, stored bytes of the binary
// forms, Visual FoxPro null flags, dBase 7 properties, autoincrement counters.

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/table/dbf_dbase_vii.h"
#include "dbf/table/dbf_visual_foxpro.h"
#include "dbf/table/table_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using table_test::BuildTable;
using table_test::FieldLayout;
using table_test::MakeTable;
using table_test::TableLayout;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Writes field values through InsertRecord and EditRecord in each dialect and checks them as
// decoded values, as raw record bytes or as header bytes. Small builders make the typed inputs,
// and Show turns a decoded value into text that can be compared. Where the file itself matters,
// Reopen builds a second table from the path, so nothing is taken from the first table's buffer.
// Two tests go the other way: they patch a file image by hand and check how the table reads it.
TVirtualValue Int(std::int64_t v) {
  return {kVirtualInteger, Variant(v)};
}
TVirtualValue Float(double v) {
  return {kVirtualFloat, Variant(v)};
}
TVirtualValue Text(const std::string& v) {
  return {kVirtualText, Variant(v)};
}
// Copies by iterators, so NUL bytes inside the string are kept. Callers with such data must build
// the string with an explicit length.
TVirtualValue Bytes(const std::string& v) {
  return {kVirtualBlob, Variant(TBytes(v.begin(), v.end()))};
}
TVirtualValue Null() {
  return {};
}

// A value as comparable text: blobs by their bytes, dates as text, unassigned as "<empty>".
std::string Show(const Variant& v) {
  if (v.IsEmpty())
    return "<empty>";
  // The "blob:" prefix keeps an empty memo ("blob:") apart from an unassigned value ("<empty>")
  // and from plain text.
  if (v.IsByRef())
    return "blob:" + v.AsBlob()->AsString();
  if (v.VarType() == varDate) {
    // A zero time part is left out, so a D field shows as "2024-02-29", and a date-time at exactly
    // midnight would look the same.
    return TimeOf(v.AsDateTime()) == 0 ? DateToStr(v.AsDateTime()) : DateTimeToStr(v.AsDateTime());
  }
  // The prefix makes a test fail if a Y field comes back as an ordinary number with the same
  // digits.
  if (v.VarType() == varCurrency)
    return "cur:" + v.AsAnsiString();
  return v.AsAnsiString();
}

std::unique_ptr<TDBFDBase> Reopen(const TDBFDBase& table) {
  const std::string name = table.FileName();
  // The dialect is chosen from the version byte in the file, as for a table met for the first
  // time, and not copied from the given object.
  const auto bytes = xb::testing::ReadAll(name);
  auto again = CreateDBFTable(DBFFormatFromVersionByte(bytes[0]), DefaultFileSystem(),
                              FolderOf(name), FileNameOf(name));
  again->Open();
  return again;
}

struct RoundTrip {
  const char* dialect;
  TableLayout layout;
  TVirtualValues values;
  std::vector<std::string> expected;  // Show() of each field read back; "null" for null
};

// The expected texts hold the conversion rules: -12.5 in a field with 2 decimals reads "-12.50", "
// 42 " loses its blanks, an empty memo stays a blob while a null one is null, and the dBase 7
// counter gives 5 although 99 was passed in.
std::vector<RoundTrip> RoundTrips() {
  // 700 characters do not fit into one 512-byte block of a dBase III memo file, so this text has
  // to span blocks.
  const std::string long_memo(700, 'x');
  return {
      {"dBase III",
       {0x83, 0, {{"C", 'C', 5}, {"N", 'N', 8, 2}, {"D", 'D', 8}, {"L", 'L', 1}, {"M", 'M', 10}}},
       {Text("abcde"), Float(-12.5), Text("2024-02-29"), Int(1), Text(long_memo)},
       {"abcde", "-12.50", "2024-02-29", "True", "blob:" + long_memo}},
      {"dBase V",
       {0x8B, 0, {{"N", 'N', 5}, {"F", 'F', 10, 3}, {"L", 'L', 1}, {"M", 'M', 10}, {"B", 'B', 10}}},
       {Text(" 42 "), Float(0.125), Text("n"), Text(""), Bytes(std::string("\x01\x00\x1a\xff", 4))},
       {"42", "0.125", "False", "blob:", "blob:" + std::string("\x01\x00\x1a\xff", 4)}},
      {"dBase 7",
       {0x8C,
        0,
        {{"AUTO", '+', 4, 0, 0, 5},
         {"TS", '@', 8},
         {"I", 'I', 4},
         {"O", 'O', 8},
         {"G", 'G', 10},
         {"NAME_LONGER_THAN_ELEVEN", 'C', 3}}},
       {Int(99), Text("2001-02-03 04:05:06.007"), Int(-7), Float(-3.25), Bytes("ole"), Text("x")},
       {"5", "2001-02-03 04:05:06.007", "-7", "-3.25", "blob:ole", "x"}},
      {"FoxPro 2",
       {0xF5, 0x02, {{"C", 'C', 3}, {"F", 'F', 8, 2}, {"G", 'G', 10}, {"M", 'M', 10}}},
       {Text("ab"), Float(3.5), Bytes("gen"), Null()},
       {"ab", "3.50", "blob:gen", "null"}},
      {"Visual FoxPro",
       {0x30,
        0x02,
        {{"I", 'I', 4, 0, 0x04},
         {"B", 'B', 8, 2, 0x04},
         {"Y", 'Y', 8, 4, 0x04},
         {"T", 'T', 8, 0, 0x04},
         {"V", 'V', 10},
         {"Q", 'Q', 6},
         {"W", 'W', 4},
         {"M", 'M', 4},
         {"D", 'D', 8},
         {"_NullFlags", '0', 1, 0, 0x05}}},
       {Int(-123456), Float(2.75), Float(12.3456), Text("2000-01-01 12:00:00.999"), Text("abc"),
        Bytes(std::string("\x00\x0a", 2)), Bytes("wide"), Text("memo"), Null()},
       {"-123456", "2.75", "cur:12.3456", "2000-01-01 12:00:00.999", "abc",
        "blob:" + std::string("\x00\x0a", 2), "blob:wide", "blob:memo", "null"}},
      {"HiPer-Six",
       {0xE5, 0, {{"N", 'N', 3}, {"M", 'M', 10}, {"E", 'M', 10}}},
       {Int(7), Text(std::string(100, 'm')), Text("")},
       {"7", "blob:" + std::string(100, 'm'), "blob:"}},
  };
}

TEST(FieldValues, RoundTripThroughTheFileInEveryDialect) {
  // The reference is not const because InsertRecord may change the values; the loop keeps the
  // temporary vector alive until it ends.
  for (RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.dialect);
    xb::testing::TempDir dir;
    auto table = MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", c.layout, 64);
    table->InsertRecord(c.values);
    EXPECT_EQ(table->GetRecordCount(), 1);
    auto again = Reopen(*table);
    again->SetRecNo(0);
    ASSERT_TRUE(again->ReadRecord());
    // Runs over the expected texts, not the fields: the Visual FoxPro table has ten fields but
    // nine texts, so its _NullFlags column is not compared.
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(again->GetFieldName(static_cast<int>(i)));
      const int f = static_cast<int>(i);
      EXPECT_EQ(again->GetFieldNull(f) ? "null" : Show(again->GetFieldValue(f)), c.expected[i]);
    }
  }
}

TEST(FieldValues, StoredFormsOfTextAndBinaryFields) {
  xb::testing::TempDir dir;
  TableLayout layout{
      0x30,
      0x00,
      {{"N", 'N', 10, 2}, {"V", 'V', 10}, {"T", 'T', 8, 0, 0x04}, {"_NullFlags", '0', 1, 0, 0x05}}};
  auto table = MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", layout);
  TVirtualValues values{Float(1.5), Text("abc"), Text("2000-01-01 12:00:00")};
  table->InsertRecord(values);
  const auto record = table->RecordBuffer();
  // N: right-aligned with its 2 decimals; V: text, blanks, length in the last byte;
  // T: Julian day 2451545, 43200000 ms; null flags: bit 1 (V's length bit).
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()),
            xb::testing::FromHex("20  20 20 20 20 20 20 31 2e 35 30"
                                 "   61 62 63 20 20 20 20 20 20 03"
                                 "   59 68 25 00 00 2e 93 02   01"));
  // The insert left its record current, so this edits the same row. V now gets all 10 characters,
  // and its last byte holds text instead of a length.
  values = {Null(), Text("0123456789")};
  table->EditRecord(values);
  // The flags follow the 1 flag byte, N, V and T: 1 + 10 + 10 + 8 = 29. Were the bit still set,
  // the reader would take the final "9" for a length.
  EXPECT_EQ(table->RecordBuffer()[29], 0x00);  // full-length V: length bit clear
  EXPECT_EQ(Show(table->GetFieldValue(1)), "0123456789");
}

// An update hands every column back as the reader gave it (the stored text) or as SQLite
// holds it (an integer for a whole number in a numeric column): the stored bytes must not
// change, and a row holding a value of 19 digits must stay editable.
TEST(FieldValues, NumbersKeepTheirDigitsAndDecimalsThroughInsertAndEdit) {
  xb::testing::TempDir dir;
  TableLayout layout{
      0x03, 0, {{"BIG", 'N', 20}, {"WHOLE", 'N', 4}, {"MONEY", 'N', 8, 2}, {"OTHER", 'N', 3}}};
  auto table = MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", layout);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would change its last digit. 12.7 goes into a field without decimals and is rounded to 13.
  TVirtualValues values{Int(9007199254740993), Float(12.7), Float(5000), Int(0)};
  table->InsertRecord(values);
  // Both texts lie halfway and must round up: 12.5 gives 13, where rounding half to even would
  // give 12, and 0.005 gives 0.01.
  values = {Int(1234567890123456789), Text("12.5"), Text("0.005"), Int(0)};
  table->InsertRecord(values);
  const std::string first = "    9007199254740993  13 5000.00  0";
  const std::string second = " 1234567890123456789  13    0.01  0";
  auto record = [&] {
    // Fetches the buffer again on each call and skips byte 0, the deletion flag, which leaves 20 +
    // 4 + 8 + 3 = 35 characters.
    const auto bytes = table->RecordBuffer();
    return std::string(bytes.begin() + 1, bytes.end());
  };
  table->SetRecNo(0);
  table->ReadRecord();
  EXPECT_EQ(record(), first);

  // Row 2 read back as text, row 1 as SQLite holds the values; only OTHER changes.
  table->SetRecNo(1);
  table->ReadRecord();
  values = {Text(table->GetFieldValue(0).AsAnsiString()),
            Text(table->GetFieldValue(1).AsAnsiString()),
            Text(table->GetFieldValue(2).AsAnsiString()), Int(1)};
  table->EditRecord(values);
  EXPECT_EQ(record(), second.substr(0, second.size() - 1) + "1");
  table->SetRecNo(0);
  // The integer 5000 must still be stored as "5000.00" in MONEY, so the field's decimals decide
  // the text and not the type of the value.
  values = {Int(9007199254740993), Int(13), Int(5000), Int(2)};
  table->EditRecord(values);
  EXPECT_EQ(record(), first.substr(0, first.size() - 1) + "2");

  // What does not fit is refused with the field's width, and the record stays as it was.
  values = {Text("123456789012345678901")};
  // 21 digits exceed both the field and a 64-bit integer. The message repeats every digit, so the
  // text is not turned into a rounded number on the way.
  EXPECT_THAT([&] { table->EditRecord(values); },
              ThrowsMessage<EDatabaseError>(StrEq(
                  "Number 123456789012345678901 does not fit into field BIG (20 characters)")));
  values = {Null(), Null(), Float(123456.789)};
  // With 2 decimals the value would be "123456.79", 9 characters for a field of 8. The message
  // shows the value as given, before rounding.
  EXPECT_THAT([&] { table->EditRecord(values); },
              ThrowsMessage<EDatabaseError>(
                  StrEq("Number 123456.789 does not fit into field MONEY (8 characters)")));
  table->ReadRecord();
  EXPECT_EQ(record(), first.substr(0, first.size() - 1) + "2");
}

// Nullable fields and variable-length fields draw from one sequence of bits, counted from 1 in
// field order. Here A has bit 1, B's length bit 2, C bit 3, and X0 to X6 bits 4 to 10.
TEST(FieldValues, VisualFoxProNullFlagBitsFollowFieldOrder) {
  xb::testing::TempDir dir;
  std::vector<FieldLayout> fields = {
      {"A", 'C', 2, 0, 0x02}, {"B", 'V', 10}, {"C", 'N', 4, 0, 0x02}};
  for (int i = 0; i < 7; ++i)
    fields.push_back({"X" + std::to_string(i), 'D', 8, 0, 0x02});
  fields.push_back({"_NullFlags", '0', 2, 0, 0x05});
  auto table = MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", {0x30, 0, fields});
  auto* vfp = dynamic_cast<TDBFVisualFoxPro*>(table.get());
  ASSERT_NE(vfp, nullptr);
  EXPECT_EQ(table->GetNullableFieldCount(), 10);
  // Ten bits need a second byte, which is why _NullFlags is declared 2 wide.
  EXPECT_EQ(table->GetNullFlagsLength(10), 2);
  // Set once, before the loop: DescribeField takes it by reference and it runs on from field to
  // field. Resetting it for each field would break the numbering checked below.
  int bit = 1;
  TVirtualFieldDesc desc;
  for (int i = 0; i < table->GetFieldCount(); ++i)
    table->DescribeField(i, bit, desc);
  EXPECT_TRUE(desc.Hidden);
  EXPECT_EQ(table->NullBit(0), 1);
  EXPECT_EQ(table->VarLengthBit(1), 2);
  EXPECT_EQ(table->NullBit(2), 3);
  EXPECT_EQ(table->NullBit(9), 10);

  TVirtualValues values{Null(), Text("v"), Int(5), Null(), Text("2020-01-01")};
  table->InsertRecord(values);
  EXPECT_TRUE(table->GetFieldNull(0));
  // B is shorter than its field, so its bit is set, but that bit marks a length and must not be
  // read as null.
  EXPECT_FALSE(table->GetFieldNull(1));
  EXPECT_FALSE(table->GetFieldNull(2));
  EXPECT_TRUE(table->GetFieldNull(3));
  EXPECT_FALSE(table->GetFieldNull(4));
  EXPECT_TRUE(table->GetFieldNull(9));  // missing values are null
  // bits 1 (A), 2 (B's length), 4 (X0) in byte 0; bit 10 (X6) in byte 1
  const auto flags =
      table->RecordBuffer().subspan(static_cast<std::size_t>(table->GetFieldOffset(10)));
  // 0x0B is A, B's length and X0 (1 + 2 + 8). The other three are X2 to X4, which got no value; X5
  // and X6 fill bits 9 and 10, which makes the second byte 0x03.
  EXPECT_EQ(flags[0], 0x0B | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(flags[1], 0x03);
  // A null bit wins over whatever the field holds; clearing it shows the bytes again.
  values = {Text("ab")};
  table->EditRecord(values);
  EXPECT_EQ(Show(table->GetFieldValue(0)), "ab");
  // Sets only the flag; the field was just shown to hold "ab", and it must read as null all the
  // same.
  vfp->SetFieldNullMask(0, true);
  EXPECT_TRUE(table->GetFieldNull(0));
}

TEST(FieldValues, AutoIncrementCountersAdvanceAndReportTheValue) {
  struct Case {
    const char* dialect;
    TableLayout layout;
    std::uint32_t first;
    std::size_t counter_offset;  // of the next value in the file
  } const cases[] = {
      {"dBase 7", {0x04, 0, {{"ID", '+', 4, 0, 0, 1}, {"N", 'C', 2}}}, 1, 68 + 42},
      {"Visual FoxPro", {0x30, 0, {{"ID", 'I', 4, 0, 0x0C, 1, 1}, {"N", 'C', 2}}}, 1, 32 + 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    xb::testing::TempDir dir;
    auto table = MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", c.layout);
    for (std::uint32_t i = 0; i < 2; ++i) {
      TVirtualValues values{Int(1000), Text("x")};
      table->InsertRecord(values);
      // The 1000 passed in is ignored. InsertRecord writes the assigned number back into the
      // caller's list: 1 for the first row, 2 for the second.
      EXPECT_EQ(values[0].ValueType, kVirtualInteger);
      EXPECT_EQ(values[0].Value.AsInt64(), c.first + i);
      EXPECT_EQ(table->GetFieldValue(0).AsInt64(), c.first + i);
    }
    const auto file = xb::testing::ReadAll(table->FileName());
    // After two inserts the header must already hold 3, the next number to give out; a stale
    // counter would hand out a number twice after reopening.
    EXPECT_EQ(file[c.counter_offset], c.first + 2);
    // Editing keeps the number.
    table->SetRecNo(0);
    TVirtualValues edit{Int(77), Text("y")};
    table->EditRecord(edit);
    EXPECT_EQ(table->GetFieldValue(0).AsInt64(), c.first);
    int bit = 1;
    TVirtualFieldDesc desc;
    table->DescribeField(0, bit, desc);
    EXPECT_TRUE(desc.IsAutoIncrement);
  }
}

TEST(FieldValues, DBase7PropertiesGiveRequiredAndDefault) {
  xb::testing::TempDir dir;
  TableLayout layout{0x04, 0, {{"A", 'C', 4}, {"B", 'N', 6, 2}}, 0, true, 64};
  std::vector<std::uint8_t> image = BuildTable(layout);
  // 68 header bytes, two field descriptors of 48 and the terminator give 165. Offsets inside the
  // structure count from here.
  const std::size_t start = 68 + 2 * 48 + 1;  // properties structure after the terminator
  auto put16 = [&](std::size_t at, int v) {
    dbf_bytes::StoreLE16(image.data() + at, static_cast<std::uint16_t>(v));
  };
  put16(start, 2);       // two standard descriptors
  put16(start + 2, 16);  // right after the structure header
  // required on field 2; default "12.50" (numeric) on field 2, value at offset 46
  const std::uint8_t required[15] = {0, 0, 2, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::uint8_t deflt[15] = {0, 0, 2, 0, 4, 2, 2, 0, 0, 0, 0, 46, 0, 5, 0};
  std::memcpy(image.data() + start + 16, required, 15);
  std::memcpy(image.data() + start + 31, deflt, 15);
  std::memcpy(image.data() + start + 46, "12.50", 5);
  xb::testing::WriteAll(dir.File("p.dbf"), image);
  TDBFDBaseVII table(DefaultFileSystem(), dir.path().string(), "p.dbf");
  table.Open();
  EXPECT_EQ(table.PropertiesStart(), start);
  int bit = 1;
  TVirtualFieldDesc a;
  TVirtualFieldDesc b;
  table.DescribeField(0, bit, a);
  table.DescribeField(1, bit, b);
  // No entry names field 1, so it gets no default.
  EXPECT_TRUE(a.DefaultValue.IsEmpty());
  EXPECT_TRUE(b.Required);
  EXPECT_EQ(b.DefaultValue.AsAnsiString(), "12.50");

  image[start + 31 + 4] = 5;  // a property kind that does not exist
  xb::testing::WriteAll(dir.File("q.dbf"), image);
  TDBFDBaseVII bad(DefaultFileSystem(), dir.path().string(), "q.dbf");
  // Open accepts the unknown kind; the error comes only when the field that the entry belongs to
  // is described.
  bad.Open();
  bit = 1;
  EXPECT_THAT([&] { bad.DescribeField(1, bit, b); },
              ThrowsMessage<EDatabaseError>(StrEq("Unknown prop type 5")));
}

TEST(FieldValues, ReadingRulesForRealFileQuirks) {
  xb::testing::TempDir dir;
  TableLayout layout{0x03, 0, {{"C", 'C', 4}, {"N", 'N', 6}, {"D", 'D', 8}, {"L", 'L', 1}}, 1};
  std::vector<std::uint8_t> image = BuildTable(layout);
  auto table = MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", layout);
  struct Case {
    const char* record;  // 19 bytes after the flag; '~' is a NUL byte
    std::vector<std::string> shown;
  } const cases[] = {
      {"ab  1.5e2 20240229Y", {"ab", "1.5e2", "2024-02-29", "True"}},
      {"~~~~~~~~~~~~~~~~~~~", {"null", "null", "null", "null"}},
      {"    ******00000000?", {"null", "null", "null", "null"}},
      {"x~~~   -12        n", {"x", "-12", "null", "False"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    std::string bytes = std::string(" ") + c.record;
    for (char& ch : bytes) {
      if (ch == '~')
        ch = 0;
    }
    bytes.resize(20, ' ');
    std::vector<std::uint8_t> rec(bytes.begin(), bytes.end());
    // The image ends with one 20-byte record and the end byte, so the record starts 21 bytes
    // before the end. The resize above keeps the copy at exactly 20 bytes.
    std::copy(rec.begin(), rec.end(), image.end() - 21);
    xb::testing::WriteAll(table->FileName(), image);
    // A new table for each case, so that no record buffered from the previous image can answer the
    // read.
    auto again = Reopen(*table);
    again->SetRecNo(0);
    ASSERT_TRUE(again->ReadRecord());
    for (int f = 0; f < 4; ++f) {
      EXPECT_EQ(again->GetFieldNull(f) ? "null" : Show(again->GetFieldValue(f)),
                c.shown[static_cast<std::size_t>(f)]);
    }
  }
}

TEST(FieldValues, HiPerSixMemoReferenceBytes) {
  xb::testing::TempDir dir;
  auto table =
      MakeTable(DefaultFileSystem(), dir.path().string(), "t.dbf", {0xE5, 0, {{"M", 'M', 10}}});
  TVirtualValues values{Text("hello")};
  table->InsertRecord(values);
  const auto record = table->RecordBuffer();
  // Skips the deletion flag, leaving the 10 bytes of M. The second group is the length of "hello",
  // 5, as a little-endian 32-bit number.
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 1, record.end()),
            xb::testing::FromHex("01 00  05 00 00 00  08 00 00 00"));
  values = {Null()};
  table->EditRecord(values);
  EXPECT_TRUE(table->GetFieldNull(0));
}

}  // namespace
}  // namespace xb
