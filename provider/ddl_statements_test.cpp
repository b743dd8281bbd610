// DDL statements through the public components, as an application writes them: the
// connection's DBFFormat picks the dialect of new tables, the statements' messages arrive
// unchanged, a transaction of the connection refuses them, and long operations report
// their progress to the connection's callback.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "contract/ql_transaction.h"
#include "contract/zenta.h"
#include "provider/dbf_connection.h"
#include "provider/provider_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using provider_test::Connect;
using provider_test::Rows;
using provider_test::Val;
using provider_test::WriteTable;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Writes the three-record table most tests here start from; they rely on the IDs 1 to 3 and on the
// count of 3. It is called before connecting, so the file is already in the folder.
void WriteTask(const std::string& folder) {
  WriteTable(folder, "task.dbf", dfdBaseIII, {{"ID", 'N', 5}, {"NAME", 'C', 20}},
             {{Val(1), Val("Ann")}, {Val(2), Val("Bob")}, {Val(3), Val("Cy")}});
}

TEST(DDLStatements, NewTablesTakeTheConnectionsDialect) {
  testing::TempDir dir;
  RegisterDBFProvider();
  TZentaConnection con;
  con.SetProviderName("DBF");
  con.SpecificOptions().Add("Direct=True");
  con.SpecificOptions().Add("UseUnicode=true");
  // The value leaves off the "df" prefix of dfVisualFoxPro. The CREATE TABLE below names no
  // dialect, and without this option the default, dfdBaseVII, would apply.
  con.SpecificOptions().Add("DBFFormat=VisualFoxPro");
  con.SetDatabase(dir.path().string());
  con.SetConnected(true);
  con.ExecSQL("CREATE TABLE city (NAME char(20), PEOPLE integer)");
  con.ExecSQL("insert into city (NAME, PEOPLE) values ('Oslo', 700000), ('Rome', 2800000)");
  // PEOPLE has to compare as a number: as text, "700000" also sorts after "1000000", and Oslo
  // would be returned too.
  EXPECT_THAT(Rows(con, "select NAME, PEOPLE from city where PEOPLE > 1000000"),
              ElementsAre("Rome|2800000"));
  // Visual FoxPro's version byte.
  EXPECT_EQ(testing::ReadAll(dir.File("city.dbf")).at(0), 0x30);
  // Another connection finds the table in the folder.
  auto other = Connect(dir.path().string());
  EXPECT_THAT(Rows(*other, "select count(*) from city"), ElementsAre("2"));
}

TEST(DDLStatements, MessagesReachTheCaller) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  auto con = Connect(dir.path().string());
  // Messages are compared whole, quotation marks included: PACK puts the missing table's name in
  // quotes, CREATE INDEX does not.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"CREATE VIEW v AS SELECT 1", "Unexpected token VIEW"},
      {"CREATE TABLE task (a char(1))", "Table \"task\" already exists"},
      {"PACK nosuch", "Table \"nosuch\" not found"},
      {"CREATE INDEX i ON nosuch (a)", "Table nosuch not found"},
      {"ALTER TABLE task ADD d DATE NOT 1", "\"NULL\" expected after \"NOT\" instead of \"1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_THAT([&] { con->ExecSQL(c.sql); }, ThrowsMessage<EDatabaseError>(StrEq(c.message)));
  }
  // CREATE TABLE without a name is the SQL layer's to refuse.
  EXPECT_THROW(con->ExecSQL("CREATE TABLE"), EDatabaseError);
  // The refused CREATE TABLE and ALTER TABLE must leave the existing table's records as they were.
  EXPECT_THAT(Rows(*con, "select count(*) from task"), ElementsAre("3"));
}

TEST(DDLStatements, DeleteThenPackRemovesTheRecords) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  auto con = Connect(dir.path().string());
  con->ExecSQL("delete from task where ID = 2");
  con->ExecSQL("PACK task");
  // This query alone does not prove the pack, because a record marked as deleted is already hidden
  // from SELECT; the header check below does.
  EXPECT_THAT(Rows(*con, "select ID, NAME from task order by ID"), ElementsAre("1|Ann", "3|Cy"));
  // Two records are left in the file itself: a new connection reads the header's count.
  const std::vector<std::uint8_t> bytes = testing::ReadAll(dir.File("task.dbf"));
  // The record count is a little-endian number starting at offset 4, so 2 is stored as 02 00.
  // Before the pack it is 3, since a deleted record keeps its place in the file.
  EXPECT_EQ(bytes.at(4), 2);
  EXPECT_EQ(bytes.at(5), 0);
}

TEST(DDLStatements, RefusedInsideTheConnectionsTransaction) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  auto con = Connect(dir.path().string());
  TQlTransaction* t = con->InternalConnection()->GetInternalTransaction();
  ASSERT_NE(t, nullptr);
  t->StartTransaction();
  // Gives the transaction a change to undo, so the count after the rollback shows that the refused
  // statements neither committed nor ended it.
  con->ExecSQL("delete from task where ID = 1");
  EXPECT_THAT([&] { con->ExecSQL("PACK task"); },
              ThrowsMessage<EDatabaseError>(StrEq(
                  "DDL statements cannot run inside a transaction; commit or roll back first")));
  EXPECT_THAT([&] { con->ExecSQL("CREATE TABLE other (a char(1))"); },
              ThrowsMessage<EDatabaseError>(StrEq(
                  "DDL statements cannot run inside a transaction; commit or roll back first")));
  t->Rollback();
  EXPECT_THAT(Rows(*con, "select count(*) from task"), ElementsAre("3"));
  // The same statement now succeeds, which also shows that the refused attempt left no table
  // behind: a leftover would make this one fail as already existing.
  con->ExecSQL("CREATE TABLE other (a char(1))");
  EXPECT_THAT(Rows(*con, "select count(*) from other"), ElementsAre("0"));
}

TEST(DDLStatements, LongOperationsReportToTheConnectionsProgressCallback) {
  testing::TempDir dir;
  std::vector<provider_test::Row> rows;
  for (int i = 0; i < 5000; ++i)
    rows.push_back({Val(i), Val("name " + std::to_string(i))});
  WriteTable(dir.path().string(), "big.dbf", dfdBaseIII, {{"ID", 'N', 5}, {"NAME", 'C', 20}}, rows);
  auto con = Connect(dir.path().string());
  auto* dbf = dynamic_cast<TDBFConnection*>(con->InternalConnection());
  ASSERT_NE(dbf, nullptr);
  std::vector<std::string> stages;
  std::int64_t last_total = 0;
  // The lambda refers to stages and last_total, which are declared after con and so destroyed
  // before it. Clearing the callback further down keeps the connection from holding those
  // references past their life.
  dbf->SetProgress([&](std::string_view stage, std::int64_t /*done*/, std::int64_t total) {
    // Repeated reports of one stage are stored once. The name is copied into a string, because a
    // string_view does not own its text.
    if (stages.empty() || stages.back() != stage)
      stages.emplace_back(stage);
    last_total = total;
  });
  con->ExecSQL("delete from big where ID < 500");
  con->ExecSQL("PACK big");
  ASSERT_FALSE(stages.empty());
  // The total in the last report covers all 5000 records, including the 500 just deleted, not the
  // 4500 that remain.
  EXPECT_EQ(last_total, 5000);
  // Without a callback the statements run as before.
  dbf->SetProgress({});
  // The table was written without index fields, so this also runs REINDEX where no tags were asked
  // for. The count stays at 5000 - 500 = 4500.
  con->ExecSQL("REINDEX big");
  EXPECT_THAT(Rows(*con, "select count(*) from big"), ElementsAre("4500"));
}

}  // namespace
}  // namespace xb
