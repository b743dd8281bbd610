/*
 * Checks the record set against a real SQLite library on an in-memory database. Most tests create
 * a table, open a query on it and compare the field descriptions, the values or both. Options that
 * influence the descriptions, such as LongStrings, BCD, dump mode and mapping rules, are set
 * before Open, because that is when columns are described. The last two tests need no database:
 * one covers the splitting of type names, the other inspects the built programs.
 */
#include "sqlite/sqlite_record_set.h"

#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/datetime.h"
#include "contract/errors.h"
#include "sqlite/sqlite_command.h"
#include "sqlite/sqlite_connection.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// GoogleTest builds a new fixture for each test, so every test starts with an empty database of
// its own.
class SQLiteRecordSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_.SetDatabase(":memory:");
    con_.Connect("");
    rs_.SetConnection(&con_);
  }
  const TFieldDesc& Field(const std::string& name) {
    const int index = rs_.FindField(name);
    EXPECT_GE(index, 0) << name;
    // EXPECT_GE does not stop the test, so a missing name falls back to field 0 instead of
    // indexing with -1.
    return rs_.GetField(index < 0 ? 0 : index);
  }

  // The connection is declared first so that it is destroyed last: the record set closes its
  // statement in its destructor and needs the connection for that.
  TSQLiteConnection con_;
  TSQLiteRecordSet rs_;
};

// Opens the same query three times: with default options, with long strings and FMTBCD, then with
// BCD. The numeric columns and v300 change type in between, though the table stays the same.
TEST_F(SQLiteRecordSetTest, DeclaredTypesBecomeFieldDescriptions) {
  con_.ExecCommand(
      "create table t(v20 varchar(20), v300 varchar(300), c5 char(5), n40 numeric(40,10),"
      " n20 numeric(20,6), d decimal (10, 2), i int, s smallint, b bigint, r real, tx text,"
      " bl blob, m money, bo boolean, vb varbinary(10), vb40 varbinary(40), dt date,"
      " tm time, ts datetime, other foo)");
  const struct {
    const char* name;
    TFieldType type;
    int size;
    int scale;
  } plain[] = {
      {"v20", ftExtString, 80, 0},                                // 20 characters of up to 4 bytes
      {"v300", ftMemo, 300, 0},                                   // 255 characters or more: a memo
      {"c5", ftString, 20, 0},        {"n40", ftDouble, 40, 10},  // neither BCD option: a float
      {"i", ftInt32, 0, 0},           {"s", ftInt16, 0, 0},      {"b", ftInt64, 0, 0},
      {"r", ftDouble, 0, 0},          {"tx", ftMemo, 0, 0},      {"bl", ftBlob, 0, 0},
      {"m", ftCurrency, 0, 0},        {"bo", ftBoolean, 0, 0},   {"vb", ftVarBytes, 10, 0},
      {"vb40", ftExtVarBytes, 40, 0}, {"dt", ftDate, 0, 0},      {"tm", ftTime, 0, 0},
      {"ts", ftDateTime, 0, 0},       {"other", ftMemo, 0, 0},  // an unknown name: a string of
                                                                // unknown length
  };
  rs_.SetSQL("select * from t");
  rs_.Open();
  for (const auto& c : plain) {
    SCOPED_TRACE(c.name);
    const TFieldDesc& f = Field(c.name);
    EXPECT_EQ(f.data_type, c.type);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.scale, c.scale);
    EXPECT_EQ(f.table_name, "t");
    EXPECT_EQ(f.table_name_full, "main.t");
  }
  EXPECT_EQ(Field("v20").db_type, 616);
  rs_.Close();

  // The field list is made on Open, so the options are changed while the record set is closed.
  rs_.SetLongStrings(true);
  rs_.GetCommand().SetEnableFMTBCD(true);
  rs_.Open();
  // With long strings allowed, 300 characters are no memo any more; at 4 bytes each they are far
  // above the limit of 32 that leads to ftExtString.
  EXPECT_EQ(Field("v300").data_type, ftExtString);
  EXPECT_EQ(Field("n40").data_type, ftFmtBCD);
  // The declared precision of 40 is limited to 32, while the scale of 10 fits and stays.
  EXPECT_EQ(Field("n40").size, 32);
  EXPECT_EQ(Field("n40").scale, 10);
  EXPECT_EQ(Field("d").data_type, ftFmtBCD);  // the blank before '(' is not part of the name
  EXPECT_EQ(Field("d").size, 10);
  EXPECT_EQ(Field("d").scale, 2);
  rs_.Close();

  // FMTBCD has to be off again, because GetDataType tests it first and it would hide the BCD
  // option. BCD is set on the connection here, which shows that either place is enough.
  rs_.GetCommand().SetEnableFMTBCD(false);
  con_.SetEnableBCD(true);
  rs_.Open();
  EXPECT_EQ(Field("n20").data_type, ftBCD);
  // numeric(20,6) is limited to 18 digits and 4 decimals.
  EXPECT_EQ(Field("n20").size, 18);
  EXPECT_EQ(Field("n20").scale, 4);
}

TEST_F(SQLiteRecordSetTest, UseUnicodeGivesWideTypesWithCharacterLengths) {
  // SetUp has already connected, so the connection is closed, switched to Unicode and opened
  // again. The table is created afterwards, since an in-memory database does not outlive its
  // connection.
  con_.Disconnect();
  con_.SetUseUnicode(true);
  con_.Connect("");
  con_.ExecCommand("create table t(v varchar(20), c char(4), tx text)");
  con_.ExecCommand("insert into t values ('h\xc3\xa9llo', 'abcdef', 'memo')");
  rs_.SetSQL("select * from t");
  rs_.Open();
  EXPECT_EQ(Field("v").data_type, ftWideString);
  // 20 characters and not 80 bytes: lengths are not multiplied by CharLength in Unicode mode. The
  // size also stays below 32, so the type is ftWideString and not its Ext variant.
  EXPECT_EQ(Field("v").size, 20);
  EXPECT_EQ(Field("c").data_type, ftWideString);
  EXPECT_EQ(Field("tx").data_type, ftWideMemo);
  ASSERT_FALSE(rs_.Eof());
  EXPECT_EQ(rs_.GetFieldValue(0).AsWideString(), u"h\u00e9llo");
  EXPECT_EQ(rs_.GetFieldValue(1).AsWideString(), u"abcd");  // cut to the field size
  EXPECT_EQ(rs_.GetFieldValue(2).AsBlob()->AsWideString(), u"memo");
}

// A unidirectional reader's records are refilled row after row: no value of an earlier row
// may show through, whatever kind or length the values before it had.
TEST_F(SQLiteRecordSetTest, RefilledRecordsHoldOnlyTheirOwnRow) {
  con_.Disconnect();
  con_.SetUseUnicode(true);
  con_.Connect("");
  con_.ExecCommand("create table t(c char(4), d date, n int)");
  // The rows alternate long, null and short values, so anything left over from an earlier row
  // would show. The last two hold a character that takes two UTF-16 units, with the cut to 4 units
  // falling between them.
  const char* const inserts[] = {
      "insert into t values ('a long text, cut', '2024-05-01', 1)",
      "insert into t values (null, null, null)",
      "insert into t values ('b', '2000-01-02 12:00:00', 3)",
      "insert into t values ('ab\xc3\xa9\xf0\x9f\x98\x80', '1999-12-31', 4)",
      "insert into t values ('abc\xf0\x9f\x98\x80', '0001-01-01', 5)",
  };
  for (const char* insert : inserts)
    con_.ExecCommand(insert);
  // Doubles the table to ten rows. In blocks of 3, the first places of the blocks get rows 0, 3, 6
  // and 9, which are entries 0, 3, 1 and 4 of the list below, so each differs from the one before.
  con_.ExecCommand("insert into t select * from t");
  struct Row {
    std::u16string c;  // u"-" for NULL
    TDateTime d;       // -1 for NULL
    TVarType n;
  };
  const Row rows[] = {
      {u"a lo", EncodeDate(2024, 5, 1), varInteger},
      {u"-", -1, varNull},
      {u"b", EncodeDate(2000, 1, 2), varInteger},                 // a date and time: the date
      {u"ab\u00e9\xD83D", EncodeDate(1999, 12, 31), varInteger},  // cut inside the pair
      {u"abc\xD83D", EncodeDate(1, 1, 1), varInteger},
  };
  rs_.SetUnidirectional(true);
  rs_.SetFetchRows(3);
  rs_.SetSQL("select c, d, n from t");
  rs_.Open();
  std::size_t count = 0;
  for (; !rs_.Eof(); rs_.Next(), ++count) {
    // The second half of the table repeats the first, so the expected row is found by the
    // remainder.
    const Row& want = rows[count % std::size(rows)];
    SCOPED_TRACE(count);
    if (want.c == u"-") {
      EXPECT_TRUE(rs_.GetFieldValue(0).IsNull());
      EXPECT_TRUE(rs_.GetFieldValue(1).IsNull());
    } else {
      EXPECT_EQ(rs_.GetFieldValue(0).AsWideString(), want.c);
      EXPECT_EQ(rs_.GetFieldValue(1).AsDateTime(), want.d);
    }
    EXPECT_EQ(rs_.GetFieldValue(2).VarType(), want.n);
  }
  EXPECT_EQ(count, 2 * std::size(rows));
}

// Columns i to n have no origin column, so the storage class of the first row decides. The text s
// has no declared length and becomes a memo; so does n, as NULL is treated like text. Column a has
// an origin but no declared type, and is a memo although its value is the integer 5.
TEST_F(SQLiteRecordSetTest, ExpressionColumnsAreTypedFromTheFirstRow) {
  con_.ExecCommand("create table t(a); insert into t values (5)");
  rs_.SetSQL(
      "select 1 + 1 as i, 1.5 * 2 as f, 'x' || 'y' as s, x'00ff' as b, null as n,"
      " a from t");
  rs_.Open();
  const struct {
    const char* name;
    TFieldType type;
  } cases[] = {
      {"i", ftInt64}, {"f", ftDouble}, {"s", ftMemo}, {"b", ftBlob},
      {"n", ftMemo},  {"a", ftMemo},  // an origin column without a declared type: a string of
                                      // unknown length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Field(c.name).data_type, c.type);
  }
  ASSERT_FALSE(rs_.Eof());
  EXPECT_EQ(rs_.GetFieldValue(0).AsInt64(), 2);
  EXPECT_DOUBLE_EQ(rs_.GetFieldValue(1).AsDouble(), 3.0);
  EXPECT_EQ(rs_.GetFieldValue(2).AsBlob()->AsString(), "xy");
  EXPECT_EQ(rs_.GetFieldValue(3).AsBlob()->AsBytes(), (TBytes{0x00, 0xFF}));
  // The value stays null and does not turn into an empty memo, although the field is described as
  // one.
  EXPECT_TRUE(rs_.GetFieldValue(4).IsNull());
}

TEST_F(SQLiteRecordSetTest, KeysIdentityAndRequired) {
  con_.ExecCommand("create table a(id integer primary key, name text not null)");
  con_.ExecCommand("create table b(x int, y int, primary key (x, y))");
  rs_.SetSQL("select * from a");
  rs_.Open();
  EXPECT_TRUE(Field("id").is_key);
  // Set without the word AUTOINCREMENT, because an INTEGER primary key is the table's rowid.
  EXPECT_TRUE(Field("id").is_auto_increment);
  EXPECT_TRUE(Field("name").required);
  EXPECT_EQ(rs_.IdentityField(), 0);
  rs_.SetSQL("select * from b");
  rs_.Open();
  EXPECT_TRUE(Field("x").is_key);
  EXPECT_TRUE(Field("y").is_key);
  // Two reasons hold here: the columns are declared INT and not INTEGER, and the key has two
  // columns.
  EXPECT_FALSE(Field("x").is_auto_increment);
  // The index 0 found for table a must not survive the change of statement.
  EXPECT_EQ(rs_.IdentityField(), -1);
}

TEST_F(SQLiteRecordSetTest, FetchesInBlocksAndStreams) {
  con_.ExecCommand("create table t(a int)");
  con_.ExecCommand(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 60)"
      " insert into t select x from c");
  rs_.SetSQL("select a from t order by a");
  rs_.Open();
  // The count covers the rows fetched so far, not the whole result; it reaches 60 once the loop
  // below has read to the end.
  EXPECT_EQ(rs_.RecordCount(), 25);  // one block
  ASSERT_FALSE(rs_.Eof());
  int sum = 0;
  for (; !rs_.Eof(); rs_.Next())
    sum += rs_.GetFieldValue(0).AsInteger();
  EXPECT_EQ(sum, 60 * 61 / 2);
  EXPECT_EQ(rs_.RecordCount(), 60);
  // Going back works because the fetched records are kept. A unidirectional reader cannot do it
  // and throws, as checked further down.
  rs_.First();
  EXPECT_EQ(rs_.GetFieldValue(0).AsInteger(), 1);
  rs_.Close();

  rs_.SetUnidirectional(true);
  rs_.Open();
  int count = 0;
  for (; !rs_.Eof(); rs_.Next())
    ++count;
  EXPECT_EQ(count, 60);
  EXPECT_THROW(rs_.First(), EDatabaseError);
  rs_.Close();

  // An empty result meets SQLITE_DONE on the first step, so ExecCommand marks the cursor as
  // fetched.
  rs_.SetSQL("select a from t where a > 100");
  rs_.Open();
  EXPECT_TRUE(rs_.Eof());
}

TEST_F(SQLiteRecordSetTest, ValuesOfEveryReadType) {
  con_.ExecCommand(
      "create table t(i int, b boolean, m money, d date, tm time, ts datetime, vb varbinary(4),"
      " u datetime, j date, g guid)");
  con_.ExecCommand(
      "insert into t values (42, 2, 1.25, '2024-03-01', '10:20:30', '2024-03-01 10:20:30.5',"
      " x'0102', 86400, 2451545.25, 'abc')");
  rs_.SetSQL("select * from t");
  rs_.Open();
  ASSERT_FALSE(rs_.Eof());
  EXPECT_EQ(rs_.GetFieldValue(0).AsInteger(), 42);
  // The stored number is 2: any number other than 0 reads as true.
  EXPECT_TRUE(rs_.GetFieldValue(1).AsBoolean());
  // Currency counts ten-thousandths, so 1.25 is 12500.
  EXPECT_EQ(rs_.GetFieldValue(2).AsCurrency(), 12500);
  EXPECT_DOUBLE_EQ(rs_.GetFieldValue(3).AsDateTime(), EncodeDate(2024, 3, 1));
  EXPECT_NEAR(rs_.GetFieldValue(4).AsDateTime(), EncodeTime(10, 20, 30, 0), 1e-9);
  EXPECT_NEAR(rs_.GetFieldValue(5).AsDateTime(), EncodeDateTime(2024, 3, 1, 10, 20, 30, 500), 1e-9);
  EXPECT_EQ(rs_.GetFieldValue(6).AsBytes(), (TBytes{1, 2}));
  EXPECT_NEAR(rs_.GetFieldValue(7).AsDateTime(), EncodeDate(1970, 1, 2), 1e-9);  // Unix seconds
  EXPECT_DOUBLE_EQ(rs_.GetFieldValue(8).AsDateTime(), EncodeDate(2000, 1, 1));   // Julian day
  // guid is not among the names GetDataType knows, so this column is read as a memo and not as
  // ftGuid.
  EXPECT_EQ(rs_.GetFieldValue(9).AsString(), "abc");
}

// The columns have no declared type, so SQLite keeps each value in the storage class it was
// inserted with, and one row covers all five kinds of literal.
TEST_F(SQLiteRecordSetTest, DumpModeGivesLiterals) {
  con_.ExecCommand("create table t(a, b, c, d, e)");
  con_.ExecCommand("insert into t values (7, 0.5, 'it''s', x'0aff', null)");
  rs_.SetProp(prDumpData, Variant(true));
  rs_.SetSQL("select * from t");
  rs_.Open();
  ASSERT_FALSE(rs_.Eof());
  const char16_t* expected[] = {u"7", u"0.5", u"'it''s'", u"X'0AFF'", u"NULL"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs_.GetField(i).data_type, ftWideMemo);
    EXPECT_EQ(rs_.GetFieldValue(i).AsBlob()->AsWideString(), expected[i]);
  }
}

TEST_F(SQLiteRecordSetTest, StatementWithoutRowsCannotBeOpened) {
  con_.ExecCommand("create table t(a)");
  rs_.SetSQL("insert into t values (1)");
  EXPECT_THAT([&] { rs_.Open(); },
              ThrowsMessage<EDatabaseError>(StrEq("SQL statement doesn't return rows")));
  // The failed Open must leave the record set closed, so that the next statement can be set and
  // opened.
  EXPECT_FALSE(rs_.GetActive());
  rs_.SetSQL("select count(*) from t");
  rs_.Open();
  // Shows that the refusal came before the insert was executed: had it run, the count would be 1.
  EXPECT_EQ(rs_.GetFieldValue(0).AsInteger(), 0);  // the insert never ran
}

// 4294967295 exceeds the 32-bit maximum of 2147483647, and 40000 the 16-bit one of 32767, so both
// must come back as 64-bit numbers. The last row holds 2147483647 and -32768, limits that still
// fit their types.
TEST_F(SQLiteRecordSetTest, IntegersOutsideTheColumnTypeKeepTheirValue) {
  con_.ExecCommand("create table t(i integer, s smallint)");
  con_.ExecCommand(
      "insert into t values (4294967295, 40000), (-3000000000, -40000), (7, 7), (2147483647, "
      "-32768)");
  rs_.SetSQL("select i, s from t order by rowid");
  rs_.Open();
  const std::int64_t expected[][2] = {
      {4294967295LL, 40000}, {-3000000000LL, -40000}, {7, 7}, {2147483647, -32768}};
  for (const auto& row : expected) {
    ASSERT_FALSE(rs_.Eof());
    EXPECT_EQ(rs_.GetFieldValue(0).AsInt64(), row[0]);
    EXPECT_EQ(rs_.GetFieldValue(1).AsInt64(), row[1]);
    rs_.Next();
  }
  EXPECT_TRUE(rs_.Eof());
}

TEST_F(SQLiteRecordSetTest, MapRuleFetchesJulianRealAsDateTime) {
  con_.ExecCommand("create table t(j real)");
  con_.ExecCommand("insert into t values (2451545.0)");
  // The rule goes by the database type, so it applies to any column declared REAL. It is added
  // before Open, as rules are consulted while the fields are described.
  rs_.DataTypeMap().AddDBTypeRule(kSQLiteReal, ftDateTime);
  rs_.SetSQL("select j from t");
  rs_.Open();
  EXPECT_EQ(rs_.GetField(0).data_type, ftDateTime);
  EXPECT_DOUBLE_EQ(rs_.GetFieldValue(0).AsDateTime(), EncodeDate(2000, 1, 1));
}

TEST(GetSQLTypeMeasuresTest, SplitsLengthAndScale) {
  const struct {
    const char* text;
    const char* name;
    int length;
    int scale;
  } cases[] = {
      {"VARCHAR(20)", "VARCHAR", 20, -1}, {"NUMERIC( 10 , 2 )", "NUMERIC", 10, 2},
      {"INTEGER", "INTEGER", -1, -1},     {"CHAR(x)", "CHAR", -1, -1},
      {"DECIMAL (5,1)", "DECIMAL", 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name;
    // Starting from 0 shows that the function itself writes the -1 for a missing length or scale.
    int length = 0;
    int scale = 0;
    GetSQLTypeMeasures(c.text, name, length, scale);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(scale, c.scale);
  }
}

TEST(SQLiteBuildTest, NoBinaryLinksTheSQLiteLibrary) {
  // The library is only ever loaded at run time; a link-time dependency would hide a missing
  // entry point until start-up and bypass the loader's error.
  std::string out;
  // The link /proc/self/exe names the running program, which ties this test to Linux.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_EQ(testing::RunCommand("ldd '" + self + "'", &out), 0);
  // Proves that ldd really listed libraries; with empty output the next check would pass without
  // testing anything.
  EXPECT_THAT(out, HasSubstr("libc.so"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("libsqlite3")));
  std::string all;
  // Searches from the parent of the working directory, so the result depends on where the test is
  // started. Each path is handed to the shell as $1 and not pasted into the command, which keeps
  // names with blanks whole.
  ASSERT_EQ(testing::RunCommand("find .. -type f -perm -u+x \\( -name '*_test' -o -name 'dbf*' "
                                "\\) -exec sh -c 'echo \"== $1\"; ldd \"$1\"' _ {} \\;",
                                &all),
            0);
  // The marker is printed once per program found, so the search cannot pass by finding none.
  EXPECT_THAT(all, HasSubstr("== "));
  EXPECT_THAT(all, ::testing::Not(HasSubstr("libsqlite3"))) << all;
}

}  // namespace
}  // namespace xb
