/*
 * Exercises SQL commands, parameter binding and the bulk loader against real SQLite databases,
 * checking results by reading them back through record sets. The command tests share one in-memory
 * connection per test: a command writes through it, and a record set on the same connection reads
 * the outcome. The loader tests use a database file with two connections instead, because what a
 * second connection can see shows when the loader has committed. Failures are checked by exact
 * message text, so rewording an error breaks these tests.
 */
#include "sqlite/sqlite_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "sqlite/sqlite_connection.h"
#include "sqlite/sqlite_loader.h"
#include "sqlite/sqlite_record_set.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

class SQLiteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A ":memory:" database belongs to the connection that opened it, so helpers must reuse con_
    // to see the tables a test creates. It also gives each test an empty database.
    con_.SetDatabase(":memory:");
    con_.Connect("");
    cmd_.SetConnection(&con_);
  }

  // Every row of `sql`, columns joined by '|', rows by ';'.
  std::string Rows(const std::string& sql) {
    TSQLiteRecordSet rs;
    rs.SetConnection(&con_);
    rs.SetSQL(sql);
    rs.Open();
    std::string out;
    for (; !rs.Eof(); rs.Next()) {
      if (!out.empty())
        out += ";";
      for (int i = 0; i < rs.FieldCount(); ++i) {
        if (i > 0)
          out += "|";
        const Variant& v = rs.GetFieldValue(i);
        out += v.IsNull() ? "NULL" : v.AsString();
      }
    }
    return out;
  }

  // Members are destroyed in reverse order, so cmd_ goes before con_. Swapping the two would leave
  // the command pointing at a destroyed connection.
  TSQLiteConnection con_;
  TSQLiteCommand cmd_;
};

TEST_F(SQLiteCommandTest, MultiStatementTextsWithTrailingSemicolonsAndComments) {
  cmd_.SetSQL(
      "create table t(a integer primary key, b);\n"
      "insert into t(b) values ('x'); insert into t(b) values ('y'), ('z');;;");
  cmd_.Execute();
  // One row from the first insert plus two from the second; the CREATE adds nothing and the extra
  // semicolons are not run as statements.
  EXPECT_EQ(cmd_.RowsAffected(), 3);
  EXPECT_EQ(con_.LastInsertId(), 3);
  // A single statement followed by semicolons runs once.
  cmd_.SetSQL("insert into t(b) values ('w');;; ;");
  cmd_.Execute();
  EXPECT_EQ(cmd_.RowsAffected(), 1);
  // A comment after the last ';' is no further statement and keeps the rows fetchable.
  cmd_.SetSQL("insert into t(b) values ('v'); -- done\n/* and more */");
  cmd_.Execute();
  // Three rows from the first text, then 'w' and 'v', make 5. The query ends in a comment itself,
  // so it also shows that the count row is still there to fetch.
  EXPECT_EQ(Rows("select count(*) from t; -- trailing comment"), "5");
  // A CREATE after an INSERT does not count the insert's rows again.
  cmd_.SetSQL("update t set b = 'q' where a <= 2; create table u(x)");
  cmd_.Execute();
  // The update touches the rows with a = 1 and a = 2. SQLite's change counter keeps its value
  // across a CREATE, so adding it after both statements would give 4.
  EXPECT_EQ(cmd_.RowsAffected(), 2);
  Variant v;
  ASSERT_TRUE(cmd_.GetProp(prRowsAffected, v));
  EXPECT_EQ(v.AsInteger(), 2);
}

TEST_F(SQLiteCommandTest, ClassifiesStatements) {
  const struct {
    const char* sql;
    TStatementType kind;
  } cases[] = {
      {"  /* c */ select 1", stSelect},       {"with x as (select 1) select * from x", stSelect},
      {"insert into t values (1)", stInsert}, {"update t set a = 1", stUpdate},
      {"-- x\ndelete from t", stDelete},      {"pragma table_info(t)", stPragmaRows},
      {"pragma foreign_keys = on", stOther},  {"create table q(a)", stOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    cmd_.SetSQL(c.sql);
    EXPECT_EQ(cmd_.GetSQLType(), c.kind);
  }
  // The same CREATE text that was classified as stOther in the table above becomes stCreate once
  // parameter checking is off.
  cmd_.SetParamCheck(false);
  cmd_.SetSQL("create table q(a)");
  EXPECT_EQ(cmd_.GetSQLType(), stCreate);
  cmd_.SetSQL("drop table q");
  EXPECT_EQ(cmd_.GetSQLType(), stDrop);
}

TEST_F(SQLiteCommandTest, NamedRepeatedAndQuotedParameters) {
  cmd_.SetSQL("select :a + :B + :a, :\"my param\", ':not_a_param', :[x y] -- :c");
  // The four are a, B, "my param" and "x y". The second :a reuses the first descriptor, while the
  // marker inside the string literal and the one inside the comment are left alone.
  ASSERT_EQ(cmd_.Params().Count(), 4);
  EXPECT_EQ(cmd_.Params()[0].GetName(), "a");
  EXPECT_EQ(cmd_.Params()[1].GetName(), "B");
  EXPECT_EQ(cmd_.Params()[2].GetName(), "my param");
  EXPECT_EQ(cmd_.GetFinalSQL(), "select :a + :B + :a, :my_param, ':not_a_param', :x_y -- :c");
  // The parameter was written as [x y], so this lookup succeeds only if names are compared without
  // regard to case.
  EXPECT_NE(cmd_.Params().FindParam("X Y"), nullptr);

  TSQLiteRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("select :a + :b + :A, :\"my param\"");
  TParamDescs& params = rs.GetCommand().Params();
  ASSERT_EQ(params.Count(), 3);
  params.FindParam("a")->SetValue(Variant(10));
  params.FindParam("b")->SetValue(Variant(1));
  params.FindParam("my param")->SetValue(Variant("hi"));
  rs.Open();
  ASSERT_FALSE(rs.Eof());
  // :a and :A share one descriptor, so the sum is 10 + 1 + 10 = 21.
  EXPECT_EQ(rs.GetFieldValue(0).AsInt64(), 21);
  EXPECT_EQ(rs.GetFieldValue(1).AsString(), "hi");
}

TEST_F(SQLiteCommandTest, UnknownParameterNameIsRejected) {
  con_.ExecCommand("create table t(a)");
  cmd_.SetSQL("insert into t values (:a)");
  // A descriptor list that differs from SQLite's markers binds by name.
  cmd_.Params().Add(std::make_unique<TSQLiteParamDesc>()).SetName("extra");
  cmd_.Params()[0].SetValue(Variant(1));
  auto& p = static_cast<TSQLiteParamDesc&>(cmd_.Params()[0]);
  p.SetNormalizedName("renamed");
  EXPECT_THAT([&] { cmd_.Execute(); },
              ThrowsMessage<EDatabaseError>(StrEq("Incorrect parameter.")));
  // A bare '?' has no name to match a descriptor with, and execution ends in the same error.
  cmd_.SetSQL("insert into t values (?)");
  EXPECT_THAT([&] { cmd_.Execute(); },
              ThrowsMessage<EDatabaseError>(StrEq("Incorrect parameter.")));
}

TEST_F(SQLiteCommandTest, BindsEveryDataType) {
  // Columns declared without a type apply no conversion to what is stored, so typeof reports the
  // type that was actually bound.
  con_.ExecCommand("create table v(k, x)");
  const TDateTime dt = EncodeDateTime(2024, 2, 29, 13, 45, 30, 0);
  const TDateTime dt_ms = EncodeDateTime(2024, 2, 29, 13, 45, 30, 250);
  auto blob = std::make_shared<TBlob>(false);
  blob->Assign(TBytes{0x00, 0xFF, 0x10});
  // Some rows sit at edges: 4000000000 exceeds a signed 32-bit integer and must not turn negative,
  // currency 12345 is a count of ten-thousandths (1.2345), milliseconds appear in the text only
  // when nonzero, an empty blob stays distinct from NULL, and ftUnknown follows the type of the
  // value itself.
  const struct {
    TFieldType type;
    Variant value;
    const char* stored;  // typeof || ':' || quote(x)
  } cases[] = {
      {ftInt32, Variant(-7), "integer:-7"},
      {ftInt64, Variant(std::int64_t{1} << 40), "integer:1099511627776"},
      {ftUInt32, Variant(std::uint32_t{4000000000u}), "integer:4000000000"},
      {ftDouble, Variant(2.5), "real:2.5"},
      {ftCurrency, Variant::FromCurrency(12345), "real:1.2345"},
      {ftBoolean, Variant(true), "integer:1"},
      {ftDate, Variant::FromDateTime(dt), "text:'2024-02-29'"},
      {ftTime, Variant::FromDateTime(dt), "text:'13:45:30'"},
      {ftDateTime, Variant::FromDateTime(dt), "text:'2024-02-29 13:45:30'"},
      {ftDateTime, Variant::FromDateTime(dt_ms), "text:'2024-02-29 13:45:30.250'"},
      {ftSQLTimeStamp, Variant::FromDateTime(dt_ms), "text:'2024-02-29 13:45:30.250'"},
      {ftString, Variant("it's"), "text:'it''s'"},
      {ftWideString, Variant(u"\u00e9t\u00e9"), "text:'\xc3\xa9t\xc3\xa9'"},
      {ftMemo, Variant("memo text"), "text:'memo text'"},
      {ftBlob, Variant(TBytes{0x01, 0xAB}), "blob:X'01AB'"},
      {ftBlob, Variant(blob), "blob:X'00FF10'"},
      {ftBlob, Variant(TBytes{}), "blob:X''"},
      {ftVarBytes, Variant("ab"), "text:'ab'"},
      {ftInt32, Variant::Null(), "null:NULL"},
      {ftString, Variant(), "null:NULL"},
      {ftUnknown, Variant(3.25), "real:3.25"},
      {ftUnknown, Variant(std::int16_t{9}), "integer:9"},
  };
  // Rows pile up in v across the cases, so k serves as the key that picks out the one just
  // inserted.
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(k);
    cmd_.SetSQL("insert into v values (:k, :x)");
    cmd_.Params()[0].SetValue(Variant(k));
    cmd_.Params()[1].SetDataType(c.type);
    cmd_.Params()[1].SetValue(c.value);
    cmd_.Execute();
    EXPECT_EQ(Rows("select typeof(x) || ':' || quote(x) from v where k = " + std::to_string(k)),
              c.stored);
    ++k;
  }
}

TEST_F(SQLiteCommandTest, DateFormatWithDotsIsSentWithDots) {
  con_.SetProp(prDateFormat, Variant("dd.mm.yyyy"));
  con_.SetProp(prTimeFormat, Variant("hh.nn"));
  cmd_.InitFormatSettings();
  EXPECT_EQ(cmd_.DateSeparator(), '.');
  // The format is held with '-' while the separator is kept apart as '.'; the dots return when the
  // value is turned into text, as the query below shows.
  EXPECT_EQ(cmd_.DateFormat(), "dd-mm-yyyy");
  EXPECT_EQ(cmd_.TimeSeparator(), '.');
  TSQLiteRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("select :d");
  rs.GetCommand().Params()[0].SetDataType(ftDateTime);
  rs.GetCommand().Params()[0].SetValue(
      Variant::FromDateTime(EncodeDateTime(2023, 7, 4, 9, 5, 0, 0)));
  rs.Open();
  EXPECT_EQ(rs.GetFieldValue(0).AsString(), "04.07.2023 09.05");
}

TEST_F(SQLiteCommandTest, BatchExecutionRunsEachParameterRow) {
  con_.ExecCommand("create table t(a)");
  cmd_.SetSQL("insert into t values (:a)");
  for (int i = 0; i < 5; ++i)
    cmd_.Params()[0].SetItemValue(i, Variant(i * 10));
  // Three iterations starting at item 1 take 10, 20 and 30; items 0 and 4 are set but must stay
  // unused.
  cmd_.ExecuteBatch(3, 1);
  EXPECT_EQ(cmd_.RowsAffected(), 3);
  EXPECT_EQ(cmd_.BatchProcessed(), 3);
  EXPECT_FALSE(cmd_.GetPrepared());
  EXPECT_EQ(Rows("select group_concat(a) from t"), "10,20,30");
}

TEST_F(SQLiteCommandTest, AfterExecuteCallbackReportsOutcome) {
  std::vector<bool> calls;
  cmd_.SetAfterExecute([&](bool ok) { calls.push_back(ok); });
  cmd_.SetSQL("create table t(a)");
  cmd_.Execute();
  cmd_.SetSQL("create table t(a)");
  try {
    cmd_.Execute();
    FAIL() << "no error";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(std::string(e.what()), "table t already exists");
    EXPECT_EQ(e.ErrorCode(), 1);
  }
  // The callback runs for the failed Execute too, with false, even though the exception still
  // reaches the caller.
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(SQLiteCommandTest, PrepareRefusals) {
  TSQLiteCommand lone;
  lone.SetSQL("select 1");
  EXPECT_THAT([&] { lone.Prepare(); },
              ThrowsMessage<EDatabaseError>(StrEq("Connection is not defined")));
  cmd_.SetSQL("  \n ");
  EXPECT_THAT([&] { cmd_.Prepare(); },
              ThrowsMessage<EDatabaseError>(StrEq("No SQL statement provided")));
  EXPECT_THAT([&] { cmd_.CreateProcCall("p"); },
              ThrowsMessage<Exception>(StrEq("SQLite does not support stored procedures")));
  cmd_.SetSQL("selec 1");
  // The misspelt keyword is rejected by SQLite while preparing, and no statement may remain
  // afterwards.
  EXPECT_THROW(cmd_.Prepare(), ESQLiteError);
  EXPECT_FALSE(cmd_.GetPrepared());
}

// Rows a second connection on the same file can see while the loader runs.
class SQLiteLoaderTest : public ::testing::Test {
 protected:
  // The writer creates the file and the table before the reader connects, so the reader finds both
  // in place.
  void SetUp() override {
    file_ = dir_.File("load.db");
    writer_.SetDatabase(file_);
    writer_.SetProp(prForceCreateDatabase, Variant(true));
    writer_.Connect("");
    writer_.ExecCommand("create table t(id integer, name text)");
    reader_.SetDatabase(file_);
    reader_.Connect("");
  }
  int Visible() {
    TSQLiteRecordSet rs;
    rs.SetConnection(&reader_);
    rs.SetSQL("select count(*) from t");
    rs.Open();
    return rs.GetFieldValue(0).AsInteger();
  }

  // Declared first and therefore destroyed last, after both connections to the file inside it.
  testing::TempDir dir_;
  std::string file_;
  TSQLiteConnection writer_;
  TSQLiteConnection reader_;
};

// Five rows are loaded per case. Interval 0 shows nothing until Finish; interval 2 commits after
// rows 2 and 4, leaving the fifth pending; interval 5 commits on the last row. Finish brings the
// count to 5 in all three cases.
TEST_F(SQLiteLoaderTest, CommitIntervals) {
  const struct {
    int interval;
    int visible_after_five;
  } cases[] = {{0, 0}, {2, 4}, {5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    // Without this, rows from the previous interval would be counted again.
    writer_.ExecCommand("delete from t");
    TSQLiteLoader loader;
    loader.SetConnection(&writer_);
    loader.SetTableName("t");
    loader.AddColumn("id", ftInt32);
    loader.AddColumn("name");
    loader.SetProp(prUseTransactions, Variant(true));
    loader.SetProp(prCommitInterval, Variant(c.interval));
    loader.Prepare();
    for (int i = 0; i < 5; ++i) {
      loader.PutColumnData(0, Variant(i));
      loader.PutColumnData(1, Variant("n" + std::to_string(i)));
      loader.LoadRow();
    }
    EXPECT_EQ(Visible(), c.visible_after_five);
    loader.Finish();
    EXPECT_EQ(Visible(), 5);
  }
}

TEST_F(SQLiteLoaderTest, WithoutTransactionsEveryRowIsVisible) {
  TSQLiteLoader loader;
  loader.SetConnection(&writer_);
  loader.SetTableName("t");
  loader.AddColumn("id");
  loader.Prepare();
  loader.PutColumnData(0, Variant(1));
  loader.LoadRow();
  // prUseTransactions was not set, so the row is visible to the reader before Finish is called.
  EXPECT_EQ(Visible(), 1);
  EXPECT_EQ(loader.LoadedRows(), 1);
  loader.Finish();
}

}  // namespace
}  // namespace xb
