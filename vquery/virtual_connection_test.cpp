#include "vquery/virtual_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "testing/differential.h"
#include "testing/test_util.h"
#include "vquery/memory_data_for_test.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using xb::testing::Field;
using xb::testing::MemoryData;

// task(ID INTEGER key, NAME VARCHAR(20), QTY INTEGER, BORN DATE, NOTES TEXT)
std::unique_ptr<MemoryData> TaskData(int* destroyed = nullptr) {
  auto data = std::make_unique<MemoryData>(
      TVirtualFieldDescs{Field("ID", ftInt32, 0, 0, true), Field("NAME", ftString, 20),
                         Field("QTY", ftInt32), Field("BORN", ftDate), Field("NOTES", ftMemo)},
      destroyed);
  data->Add({Variant(1), Variant("Ann"), Variant(5), Variant::FromDateTime(EncodeDate(1990, 1, 2)),
             Variant("first")});
  data->Add({Variant(2), Variant("bob"), Variant::Null(), Variant::Null(), Variant::Null()});
  data->Add({Variant(3), Variant("Zoë"), Variant(-2),
             Variant::FromDateTime(EncodeDate(2000, 2, 29)), Variant("")});
  return data;
}

class VirtualConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = TaskData(&destroyed_);
    task_ = data.get();
    con_.RegisterVirtualData("", "task", std::move(data));
    con_.Connect("");
  }

  // Rows of a query through the virtual record set, values joined with '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    TQlVirtualRecordSet rs;
    rs.SetConnection(&con_);
    rs.SetSQL(sql);
    rs.Open();
    std::vector<std::string> rows;
    for (; !rs.Eof(); rs.Next()) {
      std::string row;
      for (int i = 0; i < rs.FieldCount(); ++i) {
        row += i > 0 ? "|" : "";
        row += rs.GetNull(i) ? "NULL" : rs.GetFieldValue(i).AsAnsiString();
      }
      rows.push_back(row);
    }
    return rows;
  }
  void Exec(const std::string& sql) {
    TQlVirtualCommand command;
    command.SetConnection(&con_);
    command.SetSQL(sql);
    command.Execute();
  }

  TQlVirtualConnection con_;
  MemoryData* task_ = nullptr;  // owned by the connection
  int destroyed_ = 0;
};

TEST_F(VirtualConnectionTest, SelectReadsEveryTypeThroughSQLite) {
  EXPECT_THAT(
      Rows("select * from task"),
      ElementsAre("1|Ann|5|1990-01-02|first", "2|bob|NULL|NULL|NULL", "3|Zoë|-2|2000-02-29|"));
  // Memo text reaches SQLite as text, comparable with text.
  EXPECT_THAT(Rows("select typeof(NOTES), length(NAME) from task where NOTES = 'first'"),
              ElementsAre("text|3"));
  EXPECT_THAT(Rows("select count(*) from task where NAME like 'a%'"), ElementsAre("1"));
}

TEST_F(VirtualConnectionTest, DeclaredTypesComeBackAsTheSourceDeclaredThem) {
  TQlVirtualRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("select ID, NAME, BORN, NOTES from task");
  rs.Open();
  EXPECT_EQ(rs.GetField(0).data_type, ftInt32);
  // A string (the SQLite record set keeps strings of 4-byte characters outside the buffer).
  EXPECT_THAT(rs.GetField(1).data_type, ::testing::AnyOf(ftString, ftExtString));
  EXPECT_EQ(rs.GetField(1).db_type, 5001);
  EXPECT_EQ(rs.GetField(2).data_type, ftDate);
  EXPECT_EQ(rs.GetField(3).data_type, ftMemo);
  EXPECT_EQ(rs.GetField(0).db_type, 5010);
}

TEST_F(VirtualConnectionTest, OnlyTermsTheSourceEvaluatesArePushedDown) {
  struct Case {
    const char* where;
    std::vector<std::pair<int, int>> constraints;  // (field, operation) handed to Open
    std::vector<std::string> rows;                 // IDs SQLite returns
  };
  const Case cases[] = {
      {"QTY > 0", {{2, kOpGreater}}, {"1"}},
      {"QTY <= 5 and NAME >= 'A'", {{2, kOpLessEqual}, {1, kOpGreaterEqual}}, {"1", "3"}},
      {"NAME like 'z%'", {{1, kOpLike}}, {"3"}},
      // NE, IS NOT NULL, IS, LIMIT/OFFSET and functions stay with SQLite: as "equal" they
      // would drop rows.
      {"QTY <> 5", {}, {"3"}},
      {"QTY is not null", {}, {"1", "3"}},
      {"QTY is null", {}, {"2"}},
      {"QTY is 5", {}, {"1"}},
      {"1 = 1 limit 2 offset 1", {}, {"2", "3"}},
      // A text term under another collation is not byte equality.
      {"NAME = 'ANN' collate nocase", {}, {"1"}},
      // IN on a text column stays with SQLite: it may stand for "a = x OR a = y COLLATE
      // NOCASE", whose rows SQLite would then filter by the IN alone.
      {"NAME in ('x', 'bob')", {}, {"2"}},
      {"NAME = 'ANN' collate nocase or NAME = 'Zoë'", {}, {"1", "3"}},
      {"QTY in (5, 6)", {{2, kOpEqual}}, {"1"}},
      {"rowid = 2", {{-1, kOpEqual}}, {"2"}},
      {"rowid = 7", {{-1, kOpEqual}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(Rows(std::string("select ID from task where ") + c.where), c.rows);
    std::vector<std::pair<int, int>> seen;
    for (const TVirtualConstraint& k : task_->last_constraints)
      seen.emplace_back(k.FieldIndex, k.Operation);
    EXPECT_EQ(seen, c.constraints);
  }
}

TEST_F(VirtualConnectionTest, InsertUpdateDeleteReachTheSource) {
  // Every column is handed over, in column order, whatever the statement names.
  Exec("insert into task (NOTES, ID) values ('n', 4)");
  ASSERT_EQ(task_->last_insert.size(), 5u);
  EXPECT_EQ(task_->last_insert[0].ValueType, kVirtualInteger);
  EXPECT_EQ(task_->last_insert[1].ValueType, kVirtualNull);
  EXPECT_EQ(task_->last_insert[4].Value.AsAnsiString(), "n");
  EXPECT_EQ(con_.LastInsertId(), 4);  // the new row's bookmark
  Exec("update task set QTY = QTY + 10, NAME = upper(NAME) where ID >= 3");
  Exec("delete from task where ID = 1");
  EXPECT_THAT(Rows("select ID, NAME, QTY from task"),
              ElementsAre("2|bob|NULL", "3|ZOë|8", "4|NULL|NULL"));
  EXPECT_TRUE(task_->rows[0].deleted);
  EXPECT_THAT(Rows("select count(*) from task"), ElementsAre("3"));
}

TEST_F(VirtualConnectionTest, SelfJoinInterleavesTwoCursorsOnOneSource) {
  EXPECT_THAT(Rows("select a.ID, b.ID, b.NAME from task a join task b on b.ID > a.ID "
                   "order by 1, 2"),
              ElementsAre("1|2|bob", "1|3|Zoë", "2|3|Zoë"));
  EXPECT_THAT(Rows("select a.NAME, (select count(*) from task b where b.QTY < a.QTY) from task a"),
              ElementsAre("Ann|1", "bob|0", "Zoë|0"));
}

TEST_F(VirtualConnectionTest, SourceErrorsBecomeSQLErrorsWithTheirMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"column", "select NAME from task"},
      {"next", "select * from task"},
      {"open", "select * from task where QTY = 5"},
      {"update", "update task set QTY = 1"},
      {"insert", "insert into task (ID) values (9)"},
      {"delete", "delete from task"},
  };
  for (const auto& [fault, sql] : cases) {
    SCOPED_TRACE(sql);
    task_->faults = {fault};
    EXPECT_THAT([&] { Exec(sql); }, ThrowsMessage<ESQLiteError>(
                                        HasSubstr(std::string(fault) + " failed in the source")));
    task_->faults.clear();
    // The connection goes on working.
    EXPECT_EQ(Rows("select count(*) from task").at(0), "3");
  }
}

TEST_F(VirtualConnectionTest, InactiveSourceFailsTheScan) {
  task_->active = false;
  EXPECT_THROW(Rows("select * from task"), ESQLiteError);
}

// Statements come from users: nothing may reach addresses, extensions or SQLite's own schema.
TEST_F(VirtualConnectionTest, StatementsCannotReachProcessInternals) {
  const std::pair<const char*, const char*> refused[] = {
      {"select fts3_tokenizer('simple')", "fts3_tokenizer() is disabled"},
      {"select fts3_tokenizer('simple', x'0102030405060708')", "fts3_tokenizer() is disabled"},
      {"select load_extension('libm.so.6')", "not authorized"},
  };
  for (const auto& [sql, message] : refused) {
    SCOPED_TRACE(sql);
    EXPECT_THAT([&] { Rows(sql); }, ThrowsMessage<ESQLiteError>(HasSubstr(message)));
  }
  // Bound as a parameter the library's own function would still answer with the pointer.
  TSQLite3API& api = con_.API();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(api.sqlite3_prepare_v2(api.Database(), "select fts3_tokenizer(?)", -1, &stmt, nullptr),
            SQLITE_OK);
  api.sqlite3_bind_text(stmt, 1, "simple", -1, nullptr);
  EXPECT_EQ(api.sqlite3_step(stmt), SQLITE_ERROR);
  api.sqlite3_finalize(stmt);
  for (const auto& [option, expected] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        std::pair{SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0}}) {
    int now = -1;
    ASSERT_EQ(api.sqlite3_db_config(api.Database(), option, -1, &now), SQLITE_OK);
    EXPECT_EQ(now, expected) << option;
  }
  // The tables still answer.
  EXPECT_EQ(Rows("select count(*) from task").at(0), "3");
}

TEST(VirtualRegistrationTest, NamesAndErrors) {
  TQlVirtualConnection con;
  con.RegisterVirtualData("", "Task", TaskData());
  EXPECT_THAT([&] { con.RegisterVirtualData("MAIN", "TASK", TaskData()); },
              ThrowsMessage<EVirtualQueryError>(StrEq("Table TASK already registered")));
  EXPECT_THAT([&] { con.RegisterVirtualData("", "", TaskData()); },
              ThrowsMessage<Exception>(StrEq("Table name cannot be empty")));
  con.RegisterVirtualData("other", "my table", TaskData());
  EXPECT_THAT(
      [&] { con.RegisterVirtualData("\"other\"", "[my table]", TaskData()); },
      ThrowsMessage<EVirtualQueryError>(StrEq("Table other.\"my table\" already registered")));
  con.Connect("");
  EXPECT_THAT([&] { con.DoCreateTable("", "nope"); },
              ThrowsMessage<EVirtualQueryError>(StrEq("Table nope is not found")));
  // A second schema is attached once, and its tables are reached by their quoted names.
  con.RegisterVirtualData("other", "t2", TaskData());
  con.CreateMissingTables();
  EXPECT_EQ(con.CreatedCount(), 3);
  EXPECT_EQ(xb::testing::QueryRows(con, "select count(*) from other.\"my table\"").at(0), "#3");
  EXPECT_EQ(xb::testing::QueryRows(con, "select count(*) from pragma_database_list").at(0), "#2");
}

TEST(VirtualRegistrationTest, TablesAreCreatedOnceWhateverTheOrder) {
  int destroyed = 0;
  TQlVirtualConnection con;
  con.Connect("");
  con.RegisterVirtualData("", "a", TaskData(&destroyed));
  // A table created out of turn (as a DDL statement does) before the first creation pass.
  con.RegisterVirtualData("", "b", TaskData(&destroyed));
  con.DoCreateTable("", "b");
  con.DoDropTable("", "never_registered");
  con.RegisterVirtualData("", "c", TaskData(&destroyed));
  TQlVirtualCommand command;
  command.SetConnection(&con);
  command.SetSQL("select count(*) from a, b, c");
  command.Execute();
  EXPECT_TRUE(con.TablesCreated());
  EXPECT_EQ(con.CreatedCount(), 3);
  command.Unprepare();
  // Dropping unregisters and frees the source; a table registered later is created by the
  // next statement.
  con.DoDropTable("", "B");
  EXPECT_EQ(destroyed, 1);
  EXPECT_THROW(xb::testing::QueryRows(con, "select * from b"), ESQLiteError);
  con.RegisterVirtualData("", "d", TaskData(&destroyed));
  command.SetSQL("select count(*) from d");
  command.Execute();
  EXPECT_EQ(con.CreatedCount(), 3);
}

TEST(VirtualRegistrationTest, DisconnectDropsAndFreesAndReconnectWorks) {
  int destroyed = 0;
  {
    TQlVirtualConnection con;
    // Never connected: disconnecting has nothing to drop but still frees the sources.
    con.RegisterVirtualData("", "a", TaskData(&destroyed));
    con.Disconnect();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(con.GetTables().Count(), 0);
  }
  TQlVirtualConnection con;
  auto data = TaskData(&destroyed);
  int closed = 0;
  data->close_counter = &closed;
  con.RegisterVirtualData("", "a", std::move(data));
  con.Connect("");
  con.CreateMissingTables();
  con.Disconnect();
  EXPECT_EQ(closed, 1);  // the source is closed once, though its table was not dropped
  EXPECT_EQ(destroyed, 2);
  con.RegisterVirtualData("", "a", TaskData(&destroyed));
  con.Connect("");
  con.CreateMissingTables();
  EXPECT_EQ(xb::testing::QueryRows(con, "select count(*) from a").at(0), "#3");
}

TEST(VirtualRegistrationTest, DisconnectFromADatabaseFileDropsItsTables) {
  // In memory the close takes the tables along; a file would keep them, and a later open
  // of it would find a table of a module it does not have.
  xb::testing::TempDir dir;
  const std::string file = dir.File("kept.db");
  int destroyed = 0;
  int closed = 0;
  {
    TQlVirtualConnection con;
    con.SetDatabase(file);
    con.SetProp(prForceCreateDatabase, Variant(true));
    auto data = TaskData(&destroyed);
    data->close_counter = &closed;
    con.RegisterVirtualData("", "a", std::move(data));
    con.Connect("");
    con.CreateMissingTables();
    EXPECT_EQ(xb::testing::QueryRows(con, "select count(*) from sqlite_schema").at(0), "#1");
    con.Disconnect();
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(destroyed, 1);
  TSQLiteConnection plain;
  plain.SetDatabase(file);
  plain.Connect("");
  EXPECT_EQ(xb::testing::QueryRows(plain, "select count(*) from sqlite_schema").at(0), "#0");
}

TEST(VirtualRegistrationTest, SourceWithoutFieldsGetsAnIdColumn) {
  TQlVirtualConnection con;
  auto data = std::make_unique<MemoryData>(TVirtualFieldDescs{});
  data->Add({});
  data->Add({});
  con.RegisterVirtualData("", "empty", std::move(data));
  con.Connect("");
  con.CreateMissingTables();
  EXPECT_THAT(xb::testing::QueryRows(con, "select * from empty"), ElementsAre("NULL", "NULL"));
  EXPECT_THAT(xb::testing::QueryRows(con, "select type from pragma_table_info('empty')"),
              ElementsAre("'WVARCHAR(24)'"));
}

// A source's fields named like SQL words are declared quoted and read like any other.
TEST(VirtualRegistrationTest, FieldsNamedLikeKeywordsAreDeclared) {
  TQlVirtualConnection con;
  auto data = std::make_unique<MemoryData>(TVirtualFieldDescs{
      Field("ORDER", ftInt32), Field("select", ftString, 5), Field("WHERE", ftBoolean)});
  data->Add({Variant(7), Variant("x"), Variant(true)});
  con.RegisterVirtualData("", "t", std::move(data));
  con.Connect("");
  con.CreateMissingTables();
  EXPECT_THAT(xb::testing::QueryRows(con, "select \"ORDER\", [select] from t where [WHERE]"),
              ElementsAre("#7 | 'x'"));
}

TEST(VirtualRegistrationTest, CreationModeOneIsRefused) {
  TQlVirtualConnection con;
  EXPECT_TRUE(con.SetProp(prTableCreationMode, Variant(0)));
  EXPECT_THROW(con.SetProp(prTableCreationMode, Variant(1)), Exception);
}

TEST_F(VirtualConnectionTest, TransactionsAndFetchesReachTheSource) {
  Exec("begin");
  task_->transactions.clear();  // creating the table ran in a transaction of its own
  Exec("insert into task (ID) values (7)");
  Exec("commit");
  EXPECT_THAT(task_->transactions, ElementsAre("start", "commit"));
  task_->fetches.clear();
  TQlVirtualRecordSet rs;
  rs.SetConnection(&con_);
  rs.SetSQL("select * from task");
  rs.Open();
  rs.Reopen();
  EXPECT_THAT(task_->fetches, ElementsAre("before", "after", "before(reopen)", "after"));
}

}  // namespace
}  // namespace xb
