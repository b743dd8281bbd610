// The ODBC client classes against Debian's SQLite ODBC driver, which has nothing to do with
// this project: connecting, parameters, rows, transactions and metadata work with any driver.
// The driver is registered in a temporary odbcinst.ini (ODBCSYSINI); the tests skip when
// unixODBC or the SQLite driver is not installed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "contract/mem_table.h"
#include "contract/ql_command.h"
#include "contract/ql_meta_data.h"
#include "odbc/odbc_connection.h"
#include "odbc/odbc_error.h"
#include "odbc/odbc_record_set.h"
#include "odbc/odbc_transaction.h"
#include "testing/odbc_leak_suppressions.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kSQLiteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr const char* kManager = "/usr/lib/x86_64-linux-gnu/libodbc.so.2";

class SQLiteThroughODBC : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so without the driver neither the environment nor the
  // connection is touched. ODBCSYSINI has to be set before Connect, because the driver manager
  // looks up the "SQLite3 Test" name there.
  void SetUp() override {
    if (!std::filesystem::exists(kManager) || !std::filesystem::exists(kSQLiteDriver))
      GTEST_SKIP() << "unixODBC or Debian's SQLite ODBC driver (libsqliteodbc) is missing";
    root_ = dir_.path().string();
    std::ofstream(root_ + "/odbcinst.ini") << "[SQLite3 Test]\nDriver = " << kSQLiteDriver << "\n";
    setenv("ODBCSYSINI", root_.c_str(), 1);
    con_.SetConnectionString("DRIVER={SQLite3 Test};Database=" + root_ + "/x.db");
    con_.Connect("");
  }

  // Uses a new record set per statement, so the tests' own record sets keep their text and
  // parameters.
  void Exec(const std::string& sql) {
    TODBCRecordSet rs;
    rs.SetConnection(&con_);
    rs.SetSQL(sql);
    rs.ExecSQL();
  }

  // Members are destroyed in reverse order: con_ closes the database before dir_, the folder that
  // holds it, goes away.
  testing::TempDir dir_;
  std::string root_;
  TODBCConnection con_;
};

TEST_F(SQLiteThroughODBC, ParametersRowsAndTypes) {
  Exec("create table k (a integer, b text, c real)");
  TODBCRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("insert into k values (:a, :b, :c)");
  // A reference into the command's own list, so values set through it are what the next ExecSQL
  // binds.
  TParamDescs& p = rs.GetCommand().Params();
  ASSERT_EQ(p.Count(), 3);
  p[0].SetValue(Variant(7));
  // The quotes and the ":b" inside the value show that it travels as bound data and is not scanned
  // for markers or pasted into the SQL.
  p[1].SetValue(Variant("seven ':b'"));
  p[2].SetValue(Variant(2.5));
  rs.ExecSQL();
  // The third parameter is not set again and keeps 2.5 from the first run.
  p[0].SetValue(Variant(8));
  p[1].SetValue(Variant::Null());
  rs.ExecSQL();
  Variant rows;
  ASSERT_TRUE(rs.GetCommand().GetProp(prRowsAffected, rows));
  // The count belongs to the last execute alone: 1, not the 2 rows inserted so far.
  EXPECT_EQ(rows.AsInteger(), 1);
  // The same name twice is bound twice.
  rs.SetSQL("select a, b, c from k where a = :a or a = :a + 1 order by a");
  // One entry feeds both markers, so the condition reads a = 7 or a = 7 + 1 and finds both rows.
  rs.GetCommand().Params()[0].SetValue(Variant(7));
  rs.Open();
  ASSERT_EQ(rs.FieldCount(), 3);
  EXPECT_EQ(rs.GetField(0).name, "a");
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.GetFieldValue(0).AsInteger(), 7);
  EXPECT_EQ(rs.GetFieldValue(1).AsString(), "seven ':b'");
  EXPECT_DOUBLE_EQ(rs.GetFieldValue(2).AsDouble(), 2.5);
  rs.Next();
  ASSERT_FALSE(rs.Eof());
  EXPECT_TRUE(rs.GetNull(1));
  rs.Next();
  EXPECT_TRUE(rs.Eof());
}

TEST_F(SQLiteThroughODBC, TransactionsAndMetadata) {
  Exec("create table t (n integer)");
  TODBCTransaction t;
  t.AddConnection(&con_);
  // Exec runs on the same connection, so its inserts fall inside the open transaction.
  t.StartTransaction();
  Exec("insert into t values (1)");
  t.Rollback();
  t.StartTransaction();
  Exec("insert into t values (2)");
  t.Commit();
  TODBCRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("select group_concat(n) from t");
  rs.Open();
  // One string shows both outcomes: the 1 was rolled back and the 2 was committed.
  EXPECT_EQ(rs.GetFieldValue(0).AsString(), "2");
  rs.Close();
  auto meta = con_.GetMetaDataClass().Create();
  meta->SetConnection(&con_);
  const auto tables = meta->GetMetaData("Tables", TStrings());
  // The database file is new for each test, so the table created above is the one entry expected.
  ASSERT_EQ(tables->RecordCount(), 1);
  EXPECT_EQ(tables->Value(0, "TABLE_NAME").AsString(), "t");
  const auto columns = meta->GetMetaData("Columns", TStrings());
  ASSERT_EQ(columns->RecordCount(), 1);
  EXPECT_EQ(columns->Value(0, "COLUMN_NAME").AsString(), "n");
}

TEST_F(SQLiteThroughODBC, DriverErrorsArriveUnchanged) {
  TODBCRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("select * from nowhere");
  // Matches a part of the text because Diagnostics puts the state in brackets before the driver's
  // message.
  EXPECT_THAT([&] { rs.Open(); }, ThrowsMessage<EODBCError>(HasSubstr("no such table: nowhere")));
}

// Stands outside the fixture, so it runs without unixODBC or the SQLite driver. Loading fails
// before the base class is told of a connection, hence the final check.
TEST(ODBCClient, MissingDriverManagerIsNamed) {
  TODBCConnection con;
  con.SetClientLibrary("libno_such_odbc.so.9");
  con.SetConnectionString("DRIVER={x}");
  EXPECT_THAT([&] { con.Connect(""); },
              ThrowsMessage<Exception>(StrEq("Cannot load client library: libno_such_odbc.so.9")));
  EXPECT_FALSE(con.GetConnected());
}

}  // namespace
}  // namespace xb
