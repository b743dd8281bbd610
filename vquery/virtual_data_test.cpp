#include "vquery/virtual_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "vquery/memory_data_for_test.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using xb::testing::Field;
using xb::testing::MemoryData;

// Declares whatever fields it is given.
std::string CreateSQL(TVirtualFieldDescs fields) {
  MemoryData data(std::move(fields));
  TVirtualTypeList types;
  data.DescribeFields(types);
  return data.GetCreateSQL();
}

TEST(VirtualDataTest, DeclarationQuotesOnlyNamesThatNeedIt) {
  struct Case {
    TVirtualFieldDescs fields;
    const char* sql;
  };
  TVirtualFieldDesc hidden = Field("ROWSTAMP", ftInt64);
  hidden.Hidden = true;
  const Case cases[] = {
      {{Field("ID", ftInt32, 0, 0, true), Field("NAME", ftString, 20)},
       "CREATE TABLE VT(ID INTEGER PRIMARY KEY, NAME VARCHAR(20))"},
      // A leading digit or underscore, a blank: brackets. Letters, digits, '_' and '$': bare.
      {{Field("1ST", ftString, 5), Field("_X", ftInt32), Field("MY NAME", ftWideString, 3),
        Field("a$b_9", ftBoolean)},
       "CREATE TABLE VT([1ST] VARCHAR(5), [_X] INTEGER, [MY NAME] WVARCHAR(3), a$b_9 BOOLEAN)"},
      // SQLite keywords in any letter case (real tables have fields named ORDER): brackets,
      // also in the key clause. Words that merely contain one stay bare.
      {{Field("ORDER", ftInt32, 0, 0, true), Field("group", ftString, 4, 0, true),
        Field("Current_Timestamp", ftDateTime), Field("ORDERS", ftInt32), Field("ROWID", ftInt32),
        Field("NULLS", ftBoolean)},
       "CREATE TABLE VT([ORDER] INTEGER, [group] VARCHAR(4), [Current_Timestamp] DATETIME, "
       "ORDERS INTEGER, ROWID INTEGER, [NULLS] BOOLEAN, PRIMARY KEY([ORDER], [group]))"},
      // Already quoted names are unquoted first, then quoted again only when needed.
      {{Field("\"PLAIN\"", ftDate), Field("[two words]", ftMemo)},
       "CREATE TABLE VT(PLAIN DATE, [two words] TEXT)"},
      // Two keys: one table-level clause, none on the columns (a key name that needs quotes
      // keeps them there too).
      {{Field("A", ftInt32, 0, 0, true), Field("B C", ftString, 4, 0, true)},
       "CREATE TABLE VT(A INTEGER, [B C] VARCHAR(4), PRIMARY KEY(A, [B C]))"},
      {{Field("F", ftDouble, 20, 0), Field("N", ftDouble, 12, 2), Field("B", ftBCD, 10, 4), hidden,
        Field("G", ftGuid, 38), Field("X", ftBlob), Field("U", 33)},
       "CREATE TABLE VT(F FLOAT(20, 0), N NUMERIC(12, 2), B BCD(10, 4), ROWSTAMP HIDDEN BIGINT, "
       "G GUID(38), X BLOB, U BLOB)"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(CreateSQL(c.fields), c.sql);
  }
}

TEST(VirtualDataTest, QuotingHelpers) {
  EXPECT_FALSE(TVirtualData::QuotesNeeded(""));
  EXPECT_TRUE(TVirtualData::QuotesNeeded("ä"));
  EXPECT_EQ(TVirtualData::Quote("a b"), "[a b]");
  // A closing bracket inside the name cannot stand in brackets.
  EXPECT_EQ(TVirtualData::Quote("a]b\"c"), "\"a]b\"\"c\"");
  const std::pair<const char*, const char*> unquote[] = {
      {"[x y]", "x y"}, {"\"x\"", "x"}, {"`x`", "x"}, {"'x'", "x"},
      {"\"", "\""},     {"[x", "[x"},   {"x]", "x]"}, {"plain", "plain"}};
  for (const auto& [in, out] : unquote) {
    SCOPED_TRACE(in);
    EXPECT_EQ(TVirtualData::Unquote(in), out);
  }
}

TEST(VirtualDataTest, DescribeFieldsOnInactiveSourceFails) {
  MemoryData data({Field("A", ftInt32)});
  data.active = false;
  TVirtualTypeList types;
  EXPECT_THAT([&] { data.DescribeFields(types); },
              ThrowsMessage<EVirtualQueryError>(StrEq("Source dataset is not active")));
}

TEST(VirtualDataTest, PlanCosts) {
  TVirtualFieldDesc autoinc = Field("SEQ", ftInt32);
  autoinc.IsAutoIncrement = true;
  MemoryData data({Field("ID", ftInt32, 0, 0, true), Field("NAME", ftString, 10), autoinc});
  TVirtualTypeList types;
  data.DescribeFields(types);
  TVirtualConstraints c(4);
  c[0].FieldIndex = -1;
  c[1].FieldIndex = 0;
  c[2].FieldIndex = 1;
  c[3].FieldIndex = 2;
  EXPECT_EQ(data.PrepareConstraints(c, 0, 4), 1 + 5 + 10 + 5);
  EXPECT_EQ(data.PrepareConstraints(c, 2, 1), 10);
  EXPECT_EQ(data.PrepareConstraints(c, 0, 0), 30);  // no constraint: 10 per column
}

TVirtualValue Int(std::int64_t v) {
  return TVirtualValue{kVirtualInteger, Variant(v)};
}
TVirtualValue Real(double v) {
  return TVirtualValue{kVirtualFloat, Variant(v)};
}
TVirtualValue Text(const std::string& v) {
  return TVirtualValue{kVirtualText, Variant(v)};
}
TVirtualValue Blob(const std::string& v) {
  return TVirtualValue{kVirtualBlob, Variant(TBytes(v.begin(), v.end()))};
}

class ConversionTest : public ::testing::Test {
 protected:
  ConversionTest()
      : data_({Field("S", ftString, 10), Field("W", ftWideString, 10), Field("I", ftInt32),
               Field("F", ftDouble, 10, 2), Field("C", ftCurrency), Field("B", ftBCD, 10, 2),
               Field("D", ftDate), Field("L", ftBoolean), Field("X", ftBytes, 4),
               Field("T", ftSQLTimeStamp)}) {
    TVirtualTypeList types;
    data_.DescribeFields(types);
  }
  MemoryData data_;
};

TEST_F(ConversionTest, ValueToVariantFollowsTheFieldType) {
  // A float compared with a character field becomes the text of the single-precision number.
  EXPECT_EQ(data_.ValueToVariant(0, Real(0.1)).AsAnsiString(), "0.1");
  EXPECT_EQ(data_.ValueToVariant(0, Int(42)).AsAnsiString(), "42");
  EXPECT_EQ(data_.ValueToVariant(0, Blob("h\xc3\xa9")).AsAnsiString(), "h\xc3\xa9");
  EXPECT_EQ(data_.ValueToVariant(1, Blob("h\xc3\xa9")).AsWideString(), u"hé");
  EXPECT_EQ(data_.ValueToVariant(2, Text("17")).AsInt64(), 17);
  EXPECT_EQ(data_.ValueToVariant(2, Real(2.5)).VarType(), varDouble);
  EXPECT_EQ(data_.ValueToVariant(3, Text("-1.25")).AsDouble(), -1.25);
  EXPECT_EQ(data_.ValueToVariant(4, Real(1.23456)).AsCurrency(), 12346);
  EXPECT_EQ(data_.ValueToVariant(6, Text("2024-02-29")).AsDateTime(), EncodeDate(2024, 2, 29));
  EXPECT_TRUE(data_.ValueToVariant(7, Int(1)).AsBoolean());
  EXPECT_EQ(data_.ValueToVariant(8, Text("ab")).AsBytes(), (TBytes{'a', 'b'}));
  // NULL gives nothing to compare with, except for BCD fields, which read it as 0.
  EXPECT_TRUE(data_.ValueToVariant(2, TVirtualValue{}).IsEmpty());
  EXPECT_EQ(data_.ValueToVariant(5, TVirtualValue{}).AsDouble(), 0.0);
  // A combination without a conversion gives nothing; a text that is no number raises.
  EXPECT_TRUE(data_.ValueToVariant(9, Text("2024-01-01")).IsEmpty());
  EXPECT_THROW(data_.ValueToVariant(2, Text("abc")), EConvertError);
  EXPECT_THROW(data_.ValueToVariant(5, Blob("x")), EConvertError);
}

// A source that says "no" to every comparison it is asked: whatever CompareFieldValue lets
// through without asking is a row it passes to SQLite.
class RejectingData : public MemoryData {
 public:
  using MemoryData::MemoryData;
  bool InternalCompareFieldValue(int, TVirtualOperation, const Variant&) override {
    ++asked;
    return false;
  }
  int asked = 0;
};

TEST(CompareFieldValueTest, PassesRowsWhereTheSourceCouldDisagreeWithSQLite) {
  RejectingData data({Field("S", ftString, 10), Field("I", ftInt32), Field("C", ftCurrency),
                      Field("D", ftDate), Field("L", ftBoolean), Field("X", ftBlob),
                      Field("M", ftMemo), Field("T", ftDateTime)});
  TVirtualTypeList types;
  data.DescribeFields(types);
  data.Add({Variant("a"), Variant(1), Variant(1.0), Variant(0.0), Variant(true), Variant(),
            Variant("m"), Variant(0.0)});
  data.GotoBookmark(1);
  struct Case {
    int field;
    TVirtualOperation op;
    TVirtualValue value;
    bool asks;  // decided by the source (false here) instead of passed
  };
  const Case cases[] = {
      // Text column: only text can be compared the way SQLite does.
      {0, kOpEqual, Text("a"), true},
      {0, kOpLess, Int(5), false},        // a literal 5 compares as '5', a numeric column as 5
      {0, kOpEqual, Real(0.1), false},    // single-precision text is not SQLite's text
      {0, kOpGreater, Blob("a"), false},  // blobs sort after all text
      {6, kOpEqual, Text("m"), false},    // memos are not read a second time to decide
      // Numeric column: text that reads as a number is that number; other text sorts last.
      {1, kOpGreater, Text(" 5 "), true},
      {1, kOpGreater, Text("5.5"), true},
      {1, kOpLess, Text("abc"), false},
      {1, kOpLess, Text("0x10"), false},
      {1, kOpEqual, Blob("1"), false},
      {1, kOpLess, Real(1e300), false},
      // Currency keeps 4 decimals: rounding 1.23456 would move the boundary.
      {2, kOpGreater, Real(1.23456), false},
      {2, kOpGreater, Real(1.2345), true},
      // Dates are text to SQLite: only their own form orders like dates.
      {3, kOpLess, Text("2024-01-31"), true},
      {3, kOpLess, Text("2024-1-31"), false},
      {3, kOpLess, Int(45000), false},
      {7, kOpEqual, Text("2024-01-31 10:00:00"), true},
      {7, kOpEqual, Text("2024-01-31"), false},
      // Booleans are 0 and 1 to SQLite.
      {4, kOpEqual, Int(1), true},
      {4, kOpLess, Int(2), false},
      {4, kOpEqual, Text("true"), false},
      {5, kOpEqual, Blob("x"), true},
      {5, kOpEqual, Text("x"), false},
      // Pattern operators are SQLite's to evaluate.
      {0, kOpLike, Text("a%"), false},
      {0, kOpGlob, Text("a*"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "field " << c.field << " op " << int{c.op} << " value "
                                      << c.value.Value.AsAnsiString());
    data.asked = 0;
    const bool kept = data.CompareFieldValue(TVirtualConstraint{c.field, c.op, c.value});
    EXPECT_EQ(data.asked, c.asks ? 1 : 0);
    EXPECT_EQ(kept, !c.asks);
  }
  // A comparison with NULL holds for no row in SQLite either.
  EXPECT_FALSE(data.CompareFieldValue(TVirtualConstraint{0, kOpEqual, TVirtualValue{}}));
  // Text that reads as a number becomes that number when the other side of the comparison
  // is a numeric column (a join): SQLite decides such rows.
  data.Add({Variant(" 12 "), Variant(1), Variant(1.0), Variant(0.0), Variant(true), Variant(),
            Variant("m"), Variant(0.0)});
  data.GotoBookmark(2);
  data.asked = 0;
  EXPECT_TRUE(data.CompareFieldValue(TVirtualConstraint{0, kOpGreater, Text("2024-01-01")}));
  EXPECT_EQ(data.asked, 0);
}

// A source with one integer column A, described.
void Describe(MemoryData& data) {
  TVirtualTypeList types;
  data.DescribeFields(types);
}

TEST(CompareFieldValueTest, RowidComparesTheBookmark) {
  MemoryData data({Field("A", ftInt32)});
  Describe(data);
  for (int i = 0; i < 5; ++i)
    data.Add({Variant(i)});
  data.GotoBookmark(3);
  EXPECT_TRUE(data.CompareFieldValue({-1, kOpEqual, Int(3)}));
  EXPECT_FALSE(data.CompareFieldValue({-1, kOpGreater, Int(3)}));
  EXPECT_TRUE(data.CompareFieldValue({-1, kOpLess, Real(3.5)}));
  EXPECT_FALSE(data.CompareFieldValue({-1, kOpGreaterEqual, Real(3.5)}));
  EXPECT_TRUE(data.CompareFieldValue({-1, kOpEqual, Text("3")}));  // SQLite decides
}

TEST(OpenTest, RowidEqualJumpsToAnExistingRowOnly) {
  MemoryData data({Field("A", ftInt32)});
  Describe(data);
  for (int i = 0; i < 9; ++i)
    data.Add({Variant(i)});
  data.rows[4].deleted = true;
  const TVirtualConstraints seven = {{-1, kOpEqual, Int(7)}};
  EXPECT_EQ(data.Open(seven), 7);
  EXPECT_EQ(data.next_calls, 0);  // no scan
  EXPECT_EQ(data.Next(7, seven), -1);
  // A deleted row and a row past the end are not rows.
  EXPECT_EQ(data.Open({{-1, kOpEqual, Int(5)}}), -1);
  EXPECT_EQ(data.Open({{-1, kOpEqual, Int(10)}}), -1);
  // With a further constraint the row must satisfy it too.
  EXPECT_EQ(data.Open({{-1, kOpEqual, Int(7)}, {0, kOpEqual, Int(6)}}), 7);
  EXPECT_EQ(data.Open({{-1, kOpEqual, Int(7)}, {0, kOpEqual, Int(5)}}), -1);
}

TEST(OpenTest, ScanSkipsRowsThatFailAConstraint) {
  MemoryData data({Field("A", ftInt32)});
  Describe(data);
  for (int i = 0; i < 6; ++i)
    data.Add({i == 2 ? Variant::Null() : Variant(i)});
  const TVirtualConstraints ge1 = {{0, kOpGreaterEqual, Int(1)}, {0, kOpLess, Int(5)}};
  std::vector<std::int64_t> seen;
  for (std::int64_t b = data.Open(ge1); !TVirtualData::Eof(b); b = data.Next(b, ge1))
    seen.push_back(b);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 4, 5}));
}

}  // namespace
}  // namespace xb
