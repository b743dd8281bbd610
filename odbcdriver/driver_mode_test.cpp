// Driver mode end to end: TDBFConnection with Direct false -> the driver manager (loaded at run
// time) -> this project's driver -> the direct engine, compared with direct mode; and the
// refusals. Each test registers the driver in a temporary odbcinst.ini (ODBCSYSINI), never
// system-wide, and skips when unixODBC is not installed. (odbc/odbc_client_test.cpp runs the
// same client classes against an independent driver.)

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/mem_table.h"
#include "contract/ql_loader.h"
#include "contract/ql_transaction.h"
#include "contract/zenta.h"
#include "provider/dbf_connection.h"
#include "provider/dbf_provider.h"
#include "testing/odbc_leak_suppressions.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The tests use this path only to decide whether to skip; the connections find the driver manager
// on their own.
constexpr const char* kManager = "/usr/lib/x86_64-linux-gnu/libodbc.so.2";

// Gives each test its own temporary directory, with the registration file in the root and the
// tables in a "data" folder below it. Keeping them apart lets a test check that the data folder is
// still empty.
class DriverMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the lines below are reached only with a
    // driver manager present.
    if (!std::filesystem::exists(kManager))
      GTEST_SKIP() << "unixODBC's driver manager is not installed (tools/setup.sh test)";
    root_ = dir_.path().string();
    std::filesystem::create_directory(dir_.path() / "data");
    folder_ = root_ + "/data";
    std::ofstream ini(root_ + "/odbcinst.ini");
    ini << "[DBF Folder]\nDriver = " << XB_DBFODBC_PATH << "\n";
    // The file is closed here so that its text is on disk before a connection makes the driver
    // manager read it.
    ini.close();
    // ODBCSYSINI names a directory and ODBCINI a file. The odbc.ini it names is not created, so
    // the data sources of the user running the tests stay out of play. Both variables hold for the
    // whole process and are set again for each test.
    setenv("ODBCSYSINI", root_.c_str(), 1);
    setenv("ODBCINI", (root_ + "/odbc.ini").c_str(), 1);
    RegisterDBFProvider();
  }

  // A connection of the "DBF" provider on the data folder.
  std::unique_ptr<TZentaConnection> Open(bool direct, const std::string& extra = "") {
    // The options and the folder are in place before SetConnected, which does the connecting. Its
    // exceptions pass through to the caller, and the refusal test relies on that.
    auto con = std::make_unique<TZentaConnection>();
    con->SetProviderName("DBF");
    con->SpecificOptions().Add(direct ? "Direct=True" : "Direct=False");
    con->SpecificOptions().Add("UseUnicode=True");
    if (!extra.empty())
      con->SpecificOptions().Add(extra);
    con->SetDatabase(folder_);
    con->SetConnected(true);
    return con;
  }

  // Turns a result into one string per row, so that two connections can be compared with one
  // EXPECT_EQ. Fields are joined by "|" and a null reads NULL, which keeps it distinct from an
  // empty string: the start of Bob's row is 2|Bob|NULL. Row order counts in the comparison.
  static std::vector<std::string> Rows(TZentaConnection& con, const std::string& sql) {
    TZentaQuery q;
    q.SetConnection(&con);
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> rows;
    for (; !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i)
        row += (i > 0 ? "|" : "") + (q.Fields(i).IsNull() ? "NULL" : q.Fields(i).AsString());
      rows.push_back(row);
    }
    return rows;
  }

  testing::TempDir dir_;
  std::string root_;
  std::string folder_;
};

TEST_F(DriverMode, SameRowsAsDirectModeForTheSameQueries) {
  {
    // The inner block ends this connection before the two being compared are opened, so both start
    // from tables already written.
    auto direct = Open(true);
    direct->ExecSQL(
        "create table people (id integer, name char(20), born date, score numeric(8,2))");
    direct->ExecSQL("insert into people values (1, 'Ann', '1990-05-01', 12.5)");
    direct->ExecSQL("insert into people values (2, 'Bob', NULL, 3.25)");
    direct->ExecSQL("insert into people values (3, 'Cé', '2001-12-31', -7)");
    direct->ExecSQL("create index people_name on people (name)");
  }
  // The queries that can return several rows have an ORDER BY, because Rows compares by position.
  // The second one drops Bob, whose date is null, and leaves Ann and Cé; the name with an accent
  // also tests text passing both ways through the driver.
  const char* queries[] = {
      "select * from people order by id",
      "select name, score * 2 from people where born is not null order by name",
      "select count(*), sum(score) from people",
      "select name from people where name = 'Cé'",
  };
  auto direct = Open(true);
  auto driver = Open(false);
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Rows(*driver, sql), Rows(*direct, sql));
  }
  TZentaQuery q;
  q.SetConnection(driver.get());
  q.SetSQL("select name from people where id = :id or name = :id");
  // One value serves both uses of :id, while ODBC itself knows only positional markers. Only the
  // row with id 2 may come back.
  q.ParamByName("id").SetValue(Variant(2));
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.Fields(0).AsString(), "Bob");
  // The text joins the SQL_DBMS_NAME and SQL_DBMS_VER answers of driver_info.cpp, which shows that
  // the connection really reached this driver.
  EXPECT_EQ(driver->InternalConnection()->GetServerVersionFull(), "DBF 01.00.0000");
}

TEST_F(DriverMode, AConnectionWithoutOptionsConnectsInDriverModeWithTheDefaults) {
  // The table is made in direct mode by a temporary connection, which is gone at the end of this
  // statement.
  Open(true)->ExecSQL("create table t (n integer)");
  TZentaConnection con;
  con.SetProviderName("DBF");
  con.SetDatabase(folder_);
  con.SetConnected(true);
  TQlConnection* c = con.InternalConnection();
  Variant v;
  ASSERT_TRUE(c->GetProp(prDirect, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(c->GetProp(prDBFFormat, v));
  EXPECT_EQ(v.AsInteger(), dfdBaseVII);
  ASSERT_TRUE(c->GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.AsInteger(), 15);
  // An aggregate over an empty table still gives one row, so the expected result is a single "0"
  // and not an empty list.
  EXPECT_EQ(Rows(con, "select count(*) from t"), std::vector<std::string>{"0"});
}

TEST_F(DriverMode, ChangesAndTheInternalTransactionGoThroughTheDriver) {
  Open(true)->ExecSQL("create table t (n integer)");
  auto driver = Open(false);
  EXPECT_EQ(driver->ExecSQL("insert into t values (1)"), 1);
  TQlTransaction* t = driver->InternalConnection()->GetInternalTransaction();
  ASSERT_NE(t, nullptr);
  // Traces the rows: 1 is stored already, 2 is inserted and rolled back, and the update then turns
  // what is left into 5. One row "5" proves both steps; a failed rollback would show "5" twice, a
  // failed commit "1".
  t->StartTransaction();
  driver->ExecSQL("insert into t values (2)");
  t->Rollback();
  t->StartTransaction();
  driver->ExecSQL("update t set n = 5");
  t->Commit();
  // The result is read through a fresh direct connection, so it shows what is in the files and not
  // what the driver's connection believes.
  EXPECT_EQ(Rows(*Open(true), "select n from t"), std::vector<std::string>{"5"});
  // The driver-mode loader inserts through the driver.
  std::unique_ptr<TQlSimpleLoader> loader = driver->CreateLoader();
  loader->SetTableName("t");
  loader->AddColumn("n");
  // The loader is prepared after the table and columns are named. Each row is then filled by
  // zero-based column index and sent with LoadRow, and Finish comes before the check.
  loader->Prepare();
  for (int n : {7, 8}) {
    loader->PutColumnData(0, Variant(n));
    loader->LoadRow();
  }
  loader->Finish();
  loader.reset();
  EXPECT_EQ(Rows(*Open(true), "select n from t order by n"),
            (std::vector<std::string>{"5", "7", "8"}));
  const auto tables = driver->GetMetaData("Tables");
  ASSERT_EQ(tables->RecordCount(), 1);
  EXPECT_EQ(tables->Value(0, "TABLE_NAME").AsString(), "t");
}

TEST_F(DriverMode, RefusalsSayWhyAndWriteNothing) {
  // No driver manager.
  TDBFConnection c;
  c.SetClientLibrary("libno_such_odbc.so.9");
  c.SetDatabase(folder_);
  // The message is compared in full here; the later cases look for a part of it, since text from
  // the driver manager may surround it.
  EXPECT_THAT([&] { c.Connect(""); },
              ThrowsMessage<Exception>(StrEq("Cannot load client library: libno_such_odbc.so.9")));
  EXPECT_FALSE(c.GetConnected());
  // A driver that is not registered.
  EXPECT_THAT([&] { Open(false, "ODBCDriver=No Such Driver"); },
              ThrowsMessage<EDatabaseError>(HasSubstr("Can't open lib 'No Such Driver'")));
  // The driver refuses a folder that does not exist, and one of its options.
  const std::string missing = root_ + "/missing";
  // Open reads folder_, so the member is pointed at the missing folder for this one case and put
  // back afterwards.
  folder_ = missing;
  EXPECT_THAT([&] { Open(false); },
              ThrowsMessage<EDatabaseError>(HasSubstr("\"" + missing + "\" is not a valid path")));
  // A refused connection must not create the folder it was asked for.
  EXPECT_FALSE(std::filesystem::exists(missing));
  folder_ = root_ + "/data";
  EXPECT_THAT([&] { Open(false, "CodePage=KOI9"); },
              ThrowsMessage<EDatabaseError>(HasSubstr("KOI9")));
  // Covers the earlier refusals as well: none of them may have left a file in the data folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

// Checks only the text that is built and opens no connection, so it uses TEST without the fixture
// and runs without a driver manager.
TEST(DriverModeConnectionString, FolderUserPasswordCollationAndOptions) {
  struct Case {
    const char* database;
    const char* user;
    const char* password;
    const char* collation;
    const char* code_page;
    const char* expected;
  } cases[] = {
      {"/data/", "", "", "", "", "DRIVER={DBF Folder};DefaultDir=/data/;DBQ=/data/;UID=;PWD="},
      {"/data", "", "", "", "", "DRIVER={DBF Folder};DefaultDir=/;DBQ=/data;UID=;PWD="},
      {"/srv/dbf/tasks", "ann", "s3cret", "Machine", "",
       "DRIVER={DBF Folder};DefaultDir=/srv/dbf/;DBQ=/srv/dbf/tasks;UID=ann;PWD=s3cret;"
       "CollatingSequence=Machine"},
      {"/data", "", "", "", "CP866",
       "DRIVER={DBF Folder};DefaultDir=/;DBQ=/data;UID=;PWD=;CodePage=CP866"},
  };
  // DefaultDir is the path up to its last slash: "/data/" stays whole, "/data" gives "/" and
  // "/srv/dbf/tasks" gives "/srv/dbf/". UID and PWD appear even when empty, while an empty
  // collation or code page adds no attribute.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.database);
    TDBFConnection c;
    c.SetProp(prDatabase, Variant(k.database));
    c.SetUsername(k.user);
    c.SetPassword(k.password);
    c.SetProp(prCollatingSequence, Variant(k.collation));
    c.SetProp(prCodePage, Variant(k.code_page));
    EXPECT_EQ(c.GetConnectionString(), k.expected);
  }
  TDBFConnection c;
  c.SetProp(prODBCDriver, Variant("Other"));
  EXPECT_THAT(c.GetConnectionString(), ::testing::StartsWith("DRIVER={Other};"));
}

}  // namespace
}  // namespace xb
