// TDBFData as a row source on its own: choosing the dialect from the file, scans under
// constraints, index ranges, interleaved scans over one table, and the transaction switch.

#include "engine/dbf_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/datetime.h"
#include "contract/errors.h"
#include "dbf/table/table_test_util.h"
#include "engine/index_scan.h"
#include "engine/sql_test_util.h"
#include "engine/table_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TVirtualValue Val(const Variant& v) {
  TVirtualValue out;
  out.ValueType = v.IsEmptyOrNull() ? kVirtualNull : TDBFDBase::GetVirtualValueType(v);
  out.Value = v;
  return out;
}

// task.dbf (dBase III): ID N(4), NAME C(8); rows 1 Ann, 2 Bob, 3 blank, 4 Bob (deleted), 5 Cy.
class DBFDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_test::TableLayout layout;
    layout.fields = {{"ID", 'N', 4}, {"NAME", 'C', 8}};
    auto table = table_test::MakeTable(DefaultFileSystem(), root(), "task.dbf", layout);
    const char* names[] = {"Ann", "Bob", "", "Bob", "Cy"};
    for (int i = 0; i < 5; ++i) {
      TVirtualValues values = {Val(Variant(i + 1)), Val(Variant(names[i]))};
      table->InsertRecord(values);
    }
    table->SetRecNo(3);
    table->SetRecordDeleted(true);
    table->Close();
    data_ = std::make_unique<TDBFData>(DefaultFileSystem(), root(), "task.dbf", dfdBaseIII);
    TVirtualTypeList types;
    data_->DescribeFields(types);
  }

  std::string root() const { return dir_.path().string(); }

  // The IDs a scan under `constraints` returns.
  std::vector<int> Scan(const TVirtualConstraints& constraints) {
    std::vector<int> ids;
    for (std::int64_t b = data_->Open(constraints); b != -1; b = data_->Next(b, constraints)) {
      ids.push_back(data_->GetFieldValue(0).AsInteger());
    }
    data_->CloseScan(constraints);
    return ids;
  }

  // Puts the 8 bytes of each text as the NAME field of its record (1-based) by hand, as
  // other writers leave them, and opens the table again.
  void RewriteNames(std::initializer_list<std::pair<int, std::string>> names) {
    data_.reset();
    {
      std::fstream file(root() + "/task.dbf", std::ios::in | std::ios::out | std::ios::binary);
      const int header = 32 + 2 * 32 + 1;
      const int record = 1 + 4 + 8;  // the field starts after the flag byte and ID
      for (const auto& [rec_no, bytes] : names) {
        ASSERT_EQ(bytes.size(), 8u);
        file.seekp(header + (rec_no - 1) * record + 5);
        file.write(bytes.data(), 8);
      }
    }
    data_ = std::make_unique<TDBFData>(DefaultFileSystem(), root(), "task.dbf", dfdBaseIII);
    TVirtualTypeList types;
    data_->DescribeFields(types);
  }

  static TVirtualConstraint On(int field, TVirtualOperation op, const Variant& v) {
    TVirtualConstraint c;
    c.FieldIndex = field;
    c.Operation = op;
    c.Value = Val(v);
    return c;
  }

  xb::testing::TempDir dir_;
  std::unique_ptr<TDBFData> data_;
};

TEST_F(DBFDataTest, ScansSkipDeletedRecordsAndTestEveryConstraint) {
  EXPECT_THAT(Scan({}), ElementsAre(1, 2, 3, 5));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant("Bob"))}), ElementsAre(2));
  EXPECT_THAT(Scan({On(1, kOpGreater, Variant("B")), On(0, kOpLess, Variant(5))}), ElementsAre(2));
  // A blank field is NULL: "<>" lets it through (SQLite decides), "<" does not.
  EXPECT_THAT(Scan({On(1, kOpNotEqual, Variant("Bob"))}), ElementsAre(1, 3, 5));
  EXPECT_THAT(Scan({On(1, kOpLess, Variant("B"))}), ElementsAre(1));
  // LIKE and the other pattern operators pass every row to SQLite.
  EXPECT_THAT(Scan({On(1, kOpLike, Variant("zz%"))}), ElementsAre(1, 2, 3, 5));
  EXPECT_EQ(data_->GetRecordCount(), 5);  // the file's count, deleted record included
}

TEST_F(DBFDataTest, TextEqualityDecidedOnTheBytesLosesNoRow) {
  // Record 1's NAME padded with zero bytes, as some writers leave it, and record 5's with
  // "Cy" after a non-ASCII letter.
  RewriteNames({{1, std::string("Ann\0\0\0\0\0", 8)},
                {5,
                 "\xC3\x84"
                 "Cy    "}});
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant("Ann"))}), ElementsAre(1));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"\u00C4Cy"))}), ElementsAre(5));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"\u00C4C"))}), ElementsAre());
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant("Cy"))}), ElementsAre());
  // Longer than the field: no value can be equal.
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant("Ann-Marie"))}), ElementsAre());
  // Equal on the bytes with the other constraint still tested.
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant("Bob")), On(0, kOpGreater, Variant(1))}),
              ElementsAre(2));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant("Bob")), On(0, kOpGreater, Variant(2))}),
              ElementsAre());
}

TEST_F(DBFDataTest, TextComparedInUtf8KeepsRowsWhoseBytesAreNotUtf8) {
  // A lone lead byte, an overlong "A" and a surrogate's bytes each read as U+FFFD (record 2
  // and 5 as the same text); record 1 is the well-formed text.
  RewriteNames({{1, "\xC3\x84x     "},
                {2,
                 "\xC3"
                 "x      "},
                {5, "\xED\xA0\x80x    "}});
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"\u00C4x"))}), ElementsAre(1));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"\uFFFDx"))}), ElementsAre(2));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"\uFFFD\uFFFD\uFFFDx"))}), ElementsAre(5));
  // Order: the decoded test lets every row through to SQLite; the bytes decide for
  // well-formed ones. Record 2's bytes order below "\u00C4" (0x78 < 0x84 after the same lead
  // byte), its characters above it (U+FFFD): it must not be dropped.
  RewriteNames({{5, "Zx      "}});
  EXPECT_THAT(Scan({On(1, kOpGreater, Variant(u"\u00C4"))}), ElementsAre(1, 2, 3));
  EXPECT_THAT(Scan({On(1, kOpLess, Variant(u"\u00C4"))}), ElementsAre(2, 3, 5));
}

TEST_F(DBFDataTest, TextEqualityInAnEightBitPageIsDecidedOnItsBytes) {
  // The table declares CP1252, where "\xFC" is u-umlaut; record 1 is zero-padded.
  xb::testing::WriteAll(dir_.File("task.cpg"), {'1', '2', '5', '2'});
  RewriteNames({{1, std::string("M\xFCller\0\0", 8)}, {2, "M\xFCller  "}, {5, "m\xFCller  "}});
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"M\u00FCller"))}), ElementsAre(1, 2));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"m\u00FCller"))}), ElementsAre(5));
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"M\u00FC"))}), ElementsAre());
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"M\u00FCllerin"))}), ElementsAre());
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"M\u00FCller-L\u00FCdenscheid"))}), ElementsAre());
  // A blank at the end (no value keeps one), a letter the page does not hold.
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"M\u00FCller "))}), ElementsAre());
  EXPECT_THAT(Scan({On(1, kOpEqual, Variant(u"\u041C\u00FCller"))}), ElementsAre());
}

TEST_F(DBFDataTest, TextOrderInAnEightBitPageFollowsTheCharacters) {
  // CP1252: "\x80" is the euro sign (U+20AC), above u-umlaut ("\xFC", U+00FC) as a character
  // and below it as a byte. Record 3 is blank, which the decoded test passes on to SQLite.
  xb::testing::WriteAll(dir_.File("task.cpg"), {'1', '2', '5', '2'});
  RewriteNames({{1, std::string("M\xFCller\0\0", 8)}, {2, "M\x80x     "}, {5, "m\xFCller  "}});
  EXPECT_THAT(Scan({On(1, kOpLess, Variant(u"M\u00FC"))}), ElementsAre(3));
  EXPECT_THAT(Scan({On(1, kOpGreaterEqual, Variant(u"M\u20AC"))}), ElementsAre(2, 3, 5));
  EXPECT_THAT(Scan({On(1, kOpLessEqual, Variant(u"M\u00FCller"))}), ElementsAre(1, 3));
  EXPECT_THAT(Scan({On(1, kOpGreater, Variant(u"M\u00FCller"))}), ElementsAre(2, 3, 5));
}

TEST_F(DBFDataTest, TextOrderDecidedOnTheBytesLosesNoRow) {
  // Record 1's NAME padded with zero bytes, record 2's a text that reads as a number (which
  // SQLite compares as one against a column of numeric affinity), record 3 blank (NULL) and
  // record 5's a non-ASCII letter before "Cy".
  RewriteNames({{1, std::string("Ann\0\0\0\0\0", 8)},
                {2, " 12     "},
                {5,
                 "\xC3\x84"
                 "Cy    "}});
  EXPECT_THAT(Scan({On(1, kOpLess, Variant("B"))}), ElementsAre(1, 2));
  EXPECT_THAT(Scan({On(1, kOpGreaterEqual, Variant("Ann"))}), ElementsAre(1, 2, 5));
  EXPECT_THAT(Scan({On(1, kOpGreater, Variant("Ann"))}), ElementsAre(2, 5));
  EXPECT_THAT(Scan({On(1, kOpLessEqual, Variant("Anm"))}), ElementsAre(2));
  EXPECT_THAT(Scan({On(1, kOpLess, Variant("Annie"))}), ElementsAre(1, 2));
  EXPECT_THAT(Scan({On(1, kOpGreater, Variant(""))}), ElementsAre(1, 2, 5));
  EXPECT_THAT(Scan({On(1, kOpGreaterEqual, Variant("Ann")), On(1, kOpLess, Variant("Cz"))}),
              ElementsAre(1, 2));
}

TEST_F(DBFDataTest, InterleavedScansReadTheirOwnRows) {
  const TVirtualConstraints all;
  const TVirtualConstraints bobs = {On(1, kOpEqual, Variant("Bob"))};
  std::int64_t outer = data_->Open(all);
  std::vector<std::string> pairs;
  while (outer != -1) {
    for (std::int64_t inner = data_->Open(bobs); inner != -1; inner = data_->Next(inner, bobs)) {
      data_->GotoBookmark(outer);
      const std::string left = data_->GetFieldValue(0).AsString();
      data_->GotoBookmark(inner);
      pairs.push_back(left + "-" + data_->GetFieldValue(0).AsString());
    }
    outer = data_->Next(outer, all);
  }
  EXPECT_THAT(pairs, ElementsAre("1-2", "2-2", "3-2", "5-2"));
}

TEST_F(DBFDataTest, RollbackUndoesChangesOfTheTransaction) {
  data_->StartTransactionNoSQLite();
  data_->InsertRecord({Val(Variant(6)), Val(Variant("New"))});
  data_->GotoBookmark(1);
  data_->EditRecord({Val(Variant(1)), Val(Variant("Changed"))});
  EXPECT_TRUE(data_->InTransaction());
  data_->RollbackNoSQLite();
  EXPECT_FALSE(data_->InTransaction());
  std::vector<std::string> names;
  const TVirtualConstraints all;
  for (std::int64_t b = data_->Open(all); b != -1; b = data_->Next(b, all))
    names.push_back(data_->GetFieldNull(1) ? "" : data_->GetFieldValue(1).AsString());
  EXPECT_THAT(names, ElementsAre("Ann", "Bob", "", "Cy"));
  EXPECT_FALSE(data_->BookmarkExists(6));  // the rolled-back insert stays, deleted
  EXPECT_TRUE(data_->BookmarkExists(5));
  EXPECT_FALSE(data_->BookmarkExists(4));
}

// A dBase IV table of 3000 rows with an MDX tag NAME: ID i has NAME "N" + four digits of
// (7 * i) mod 3000, so tag order is not record order.
class DBFDataIndexRange : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<engine_test::Row> rows;
    for (int i = 1; i <= kRows; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "N%04d", (7 * i) % kRows);
      rows.push_back({Val(Variant(i)), Val(Variant(std::string(name)))});
    }
    engine_test::TableOptions options;
    options.index_fields = {1};
    engine_test::WriteTable(dir_.path().string(), "task.dbf", dfdBaseIV,
                            {{"ID", 'N', 6}, {"NAME", 'C', 8}}, rows, options);
    data_ = std::make_unique<TDBFData>(fs_, dir_.path().string(), "task.dbf", dfdBaseIV);
    TVirtualTypeList types;
    data_->DescribeFields(types);
    fs_.SetFileFilter("task.mdx");
  }

  // The name numbers a scan returns, sorted, and the index reads it took.
  std::vector<int> Scan(const TVirtualConstraints& constraints, int& reads) {
    fs_.Clear();
    std::vector<int> numbers;
    for (std::int64_t b = data_->Open(constraints); b != -1; b = data_->Next(b, constraints))
      numbers.push_back(std::stoi(data_->GetFieldValue(1).AsString().substr(1)));
    reads = fs_.ReadCalls();
    EXPECT_TRUE(data_->IndexScanCount() > 0);
    data_->CloseScan(constraints);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  static TVirtualConstraint Name(TVirtualOperation op, const char* v) {
    TVirtualConstraint c;
    c.FieldIndex = 1;
    c.Operation = op;
    c.Value = Val(Variant(v));
    return c;
  }

  static constexpr int kRows = 3000;
  xb::testing::TempDir dir_;
  TFaultFileSystem fs_{DefaultFileSystem()};
  std::unique_ptr<TDBFData> data_;
};

TEST_F(DBFDataIndexRange, ConstraintsOnOneFieldWalkOnlyTheirRangeOfTheTag) {
  int point_reads = 0;
  EXPECT_THAT(Scan({Name(kOpEqual, "N1500")}, point_reads), ElementsAre(1500));
  auto numbers = [](int from, int to) {
    std::vector<int> out;
    for (int n = from; n <= to; ++n)
      out.push_back(n);
    return out;
  };
  const struct {
    const char* name;
    TVirtualConstraints constraints;
    std::vector<int> expected;
  } cases[] = {
      {"between",
       {Name(kOpGreaterEqual, "N1500"), Name(kOpLessEqual, "N1509")},
       numbers(1500, 1509)},
      {"strict, high bound first",
       {Name(kOpLess, "N1509"), Name(kOpGreater, "N1500")},
       numbers(1501, 1508)},
      {"tightest of several bounds",
       {Name(kOpGreater, "N0100"), Name(kOpGreaterEqual, "N1500"), Name(kOpLess, "N2900"),
        Name(kOpLessEqual, "N1504")},
       numbers(1500, 1504)},
      {"equality inside a range", {Name(kOpGreater, "N1000"), Name(kOpEqual, "N1500")}, {1500}},
      {"equality outside the range", {Name(kOpGreater, "N2000"), Name(kOpEqual, "N1500")}, {}},
      {"empty range", {Name(kOpGreater, "N2000"), Name(kOpLess, "N1000")}, {}},
      {"empty range between neighbours", {Name(kOpGreater, "N15001"), Name(kOpLess, "N15009")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    EXPECT_EQ(Scan(c.constraints, reads), c.expected);
    EXPECT_TRUE(data_->IndexScanCount() > 0);
    // A lookup per bound; walking half the tag from each bound takes far more.
    EXPECT_LE(reads, 3 * point_reads + 4) << "point lookup: " << point_reads;
  }
  // One-sided ranges still take every row on their side.
  int reads = 0;
  EXPECT_EQ(Scan({Name(kOpGreaterEqual, "N2990")}, reads), numbers(2990, 2999));
  EXPECT_EQ(Scan({Name(kOpLess, "N0010")}, reads), numbers(0, 9));
}

// Dates and logicals go to SQLite straight from their bytes where those hold a plain value;
// the direct form must say what the value path says, and leave every odd byte pattern to it.
TEST(DBFDataDirect, DatesAndLogicalsFromTheBytesMatchTheValues) {
  xb::testing::TempDir dir;
  table_test::TableLayout layout;
  layout.fields = {{"BORN", 'D', 8}, {"ACTIVE", 'L', 1}};
  const struct {
    const char* date;
    char logical;
    TVirtualFieldText::Kind date_kind;
    TVirtualFieldText::Kind logical_kind;
  } cases[] = {
      {"20240229", 'T', TVirtualFieldText::kDateText, TVirtualFieldText::kInteger},
      {"19000101", 'n', TVirtualFieldText::kDateText, TVirtualFieldText::kInteger},
      {"20230229", 'y', TVirtualFieldText::kNone, TVirtualFieldText::kInteger},
      {"2023 1 5", 'F', TVirtualFieldText::kNone, TVirtualFieldText::kInteger},
      {"00010101", '?', TVirtualFieldText::kDateText, TVirtualFieldText::kNull},
      {"00000101", ' ', TVirtualFieldText::kNone, TVirtualFieldText::kNull},
      {"00000000", 'x', TVirtualFieldText::kNull, TVirtualFieldText::kNull},
      {"        ", 't', TVirtualFieldText::kNull, TVirtualFieldText::kInteger},
  };
  {
    auto table = table_test::MakeTable(DefaultFileSystem(), dir.path().string(), "d.dbf", layout);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      TVirtualValues values = {Val(Variant::Null()), Val(Variant::Null())};
      table->InsertRecord(values);
    }
    table->Close();
  }
  {
    std::fstream file(dir.path() / "d.dbf", std::ios::in | std::ios::out | std::ios::binary);
    const int header = 32 + 2 * 32 + 1;
    const int record = 1 + 8 + 1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      file.seekp(header + static_cast<int>(i) * record + 1);
      file.write(cases[i].date, 8);
      file.put(cases[i].logical);
    }
  }
  TDBFData data(DefaultFileSystem(), dir.path().string(), "d.dbf", dfdBaseIII);
  TVirtualTypeList types;
  data.DescribeFields(types);
  std::size_t row = 0;
  for (std::int64_t b = data.Open({}); b != -1; b = data.Next(b, {}), ++row) {
    ASSERT_LT(row, std::size(cases));
    SCOPED_TRACE(cases[row].date);
    const TVirtualFieldText date = data.GetFieldText(0);
    EXPECT_EQ(date.Type, cases[row].date_kind);
    if (date.Type == TVirtualFieldText::kDateText) {
      EXPECT_EQ(std::string(date.Text), DateToStr(data.GetFieldValue(0).AsDateTime()));
    }
    const TVirtualFieldText logical = data.GetFieldText(1);
    EXPECT_EQ(logical.Type, cases[row].logical_kind);
    if (logical.Type == TVirtualFieldText::kInteger) {
      EXPECT_EQ(logical.Integer != 0, data.GetFieldValue(1).AsBoolean());
    }
    // The one call answers NULL as GetFieldNull does.
    for (int field = 0; field < 2; ++field) {
      const TVirtualFieldText::Kind kind = data.GetFieldText(field).Type;
      if (kind != TVirtualFieldText::kNone) {
        EXPECT_EQ(kind == TVirtualFieldText::kNull, data.GetFieldNull(field)) << field;
      }
    }
  }
  EXPECT_EQ(row, std::size(cases));
}

TEST(DBFData, DialectComesFromTheVersionByte) {
  xb::testing::TempDir dir;
  const std::string root = dir.path().string();
  struct {
    std::uint8_t version;
    std::uint8_t flags;
    const char* index;  // index file beside the table ("" none)
    TDBFFormat expected;
  } const cases[] = {{0x8B, 0, "", dfdBaseV},       {0x83, 0, "", dfdBaseIII},
                     {0x31, 0, "", dfVisualFoxPro}, {0xF5, 0, "", dfFoxPro2},
                     {0x03, 1, "", dfdBaseIII},     {0x03, 1, "T.MDX", dfdBaseV},
                     {0x03, 1, "t.cdx", dfFoxPro2}, {0x03, 0, "t.cdx", dfdBaseIII},
                     {0x8C, 0, "", dfdBaseVII},     {0xE5, 0, "", dfHiPerSix}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    std::vector<std::uint8_t> header(32, 0);
    header[0] = c.version;
    header[28] = c.flags;
    xb::testing::WriteAll(root + "/t.dbf", header);
    if (*c.index != 0)
      xb::testing::WriteAll(root + "/" + c.index, {0});
    TDBFData data(DefaultFileSystem(), root, "t.dbf", dfdBaseIII);
    EXPECT_EQ(data.GetDBFFormat(dfdBaseIII), c.expected);
    if (*c.index != 0)
      std::filesystem::remove(root + "/" + c.index);
  }
  TDBFData missing(DefaultFileSystem(), root, "none", dfHiPerSix);
  EXPECT_EQ(missing.GetDBFFormat(dfHiPerSix), dfHiPerSix);
  xb::testing::WriteAll(root + "/short.dbf", std::vector<std::uint8_t>(10, 0x03));
  EXPECT_THAT([&] { TDBFData d(DefaultFileSystem(), root, "short.dbf", dfdBaseIII); },
              ThrowsMessage<EDatabaseError>(StrEq("Error: FileStream.Size 10, readed 10")));
  EXPECT_THAT([&] { TDBFData d(DefaultFileSystem(), root, "../x.dbf", dfdBaseIII); },
              ThrowsMessage<EDatabaseError>(StrEq("Invalid table name \"../x.dbf\"")));
  EXPECT_THAT([&] { TDBFData d(DefaultFileSystem(), root, "x", static_cast<TDBFFormat>(7)); },
              ThrowsMessage<EDatabaseError>(StrEq("Unknown DBFFormat 7")));
}

// Rowid constraints start and end a scan instead of being tested on every record; whatever
// their value, the rows must be the ones SQLite keeps when it filters by itself ("+rowid"
// hides the constraint from the row source).
TEST(DBFData, RowidConstraintsKeepTheRowsSQLiteKeeps) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  std::vector<engine_test::Row> rows;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
    rows.push_back({engine_test::Val(Variant(name))});
  engine_test::WriteTable(root, "t.dbf", dfdBaseIII, {{"NAME", 'C', 5}}, rows,
                          engine_test::TableOptions{{1, 4}, 0, -1, {}});
  engine_test::Folder folder(root);
  const char* predicates[] = {
      "{r} > 3",
      "{r} >= 3",
      "{r} < 4",
      "{r} <= 2",
      "{r} = 6",
      "{r} = 2",  // a deleted record
      "{r} > 2 and {r} < 6",
      "{r} >= 6 and {r} <= 2",
      "{r} between 3 and 5",
      "{r} > 0",
      "{r} >= -5",
      "{r} > 7",
      "{r} < 1",
      "{r} >= 4294967297",  // a 32-bit record number would wrap to 1
      "{r} > 9223372036854775807",
      "{r} < -9223372036854775808",
      "{r} <= 9223372036854775807",
      "{r} > 2.5",
      "{r} <= 5.5",
      "{r} > 3 and NAME = 'g'",
      "{r} < 7 and NAME > 'c'",
  };
  for (const char* predicate : predicates) {
    SCOPED_TRACE(predicate);
    auto query = [&](const std::string& rowid) {
      std::string where = predicate;
      for (std::size_t at; (at = where.find("{r}")) != std::string::npos;)
        where.replace(at, 3, rowid);
      return folder.Rows("select rowid, NAME from t where " + where);
    };
    EXPECT_EQ(query("rowid"), query("+rowid"));
  }
  EXPECT_EQ(folder.Rows("select rowid from t where rowid >= 6"),
            (std::vector<std::string>{"6", "7"}));
}

// Number fields compared with numbers are tested on their digits; whatever the stored text
// and the constraint, the rows must be the ones SQLite keeps when it compares by itself
// ("+AMOUNT" hides the constraint from the row source; it also drops the column's numeric
// affinity, so only numbers stand on the right).
TEST(DBFData, NumberConstraintsKeepTheRowsSQLiteKeeps) {
  const char* stored[] = {"12.50", "-3.00", "0.10", "", "*****", "7", "1e3", "-0.00", "99999.99"};
  for (const TDBFFormat format : {dfdBaseIII, dfVisualFoxPro}) {
    SCOPED_TRACE(static_cast<int>(format));
    testing::TempDir dir;
    const std::string root = dir.path().string();
    std::vector<engine_test::Row> rows;
    for (std::size_t i = 0; i < std::size(stored); ++i)
      rows.push_back(
          {engine_test::Val(Variant(static_cast<int>(i))), engine_test::Val(Variant::Null())});
    engine_test::WriteTable(root, "t.dbf", format, {{"ID", 'N', 4}, {"AMOUNT", 'N', 8, 2}}, rows);
    {
      // The stored texts as another program may have left them, blanks and stars included.
      std::fstream file(dir.path() / "t.dbf", std::ios::in | std::ios::out | std::ios::binary);
      char header[12];
      file.read(header, sizeof header);
      const int header_length =
          static_cast<unsigned char>(header[8]) | static_cast<unsigned char>(header[9]) << 8;
      const int record_length =
          static_cast<unsigned char>(header[10]) | static_cast<unsigned char>(header[11]) << 8;
      for (std::size_t i = 0; i < std::size(stored); ++i) {
        std::string field(8, ' ');
        const std::string text = stored[i];
        field.replace(8 - text.size(), text.size(), text);
        file.seekp(header_length + static_cast<int>(i) * record_length + 1 + 4);
        file.write(field.data(), 8);
      }
    }
    engine_test::Folder folder(root);
    const char* predicates[] = {
        "{a} = 12.5",   "{a} = 7",
        "{a} > 0",      "{a} >= -3",
        "{a} < 0.1",    "{a} <= 0.1",
        "{a} = 0",      "{a} > 99999.98",
        "{a} < 1000.5", "{a} = 9007199254740993",
        "{a} > -1e300", "{a} > 3 and ID < 8",
    };
    for (const char* predicate : predicates) {
      SCOPED_TRACE(predicate);
      auto query = [&](const std::string& amount) {
        std::string where = predicate;
        for (std::size_t at; (at = where.find("{a}")) != std::string::npos;)
          where.replace(at, 3, amount);
        return folder.Rows("select ID from t where " + where);
      };
      EXPECT_EQ(query("AMOUNT"), query("+AMOUNT"));
    }
  }
}

// Both ways of dropping repeats (a sorted copy for short lists, a mark per record for long
// ones) keep the tag's order, the first of each record and only records of the table.
TEST(KeepFirstOfEachTest, KeepsTheFirstOfEachRecordInOrderWhateverTheListsLength) {
  // 99 records: the list is long for the table (a mark per record); a million: short (a
  // sorted copy). The record past the last one differs.
  for (const int records : {99, 1000000}) {
    SCOPED_TRACE(records);
    const std::vector<int> list = {5, 3, 5, 0, 99, 7, 3, -2, records + 1, 5};
    std::vector<int> out = {42};  // appended to
    KeepFirstOfEach(list, records, out);
    EXPECT_THAT(out, ElementsAre(42, 5, 3, 99, 7));
  }
  std::vector<int> none;
  KeepFirstOfEach({}, 10, none);
  KeepFirstOfEach({1, 2}, 0, none);
  EXPECT_THAT(none, ElementsAre());
}

}  // namespace
}  // namespace xb
