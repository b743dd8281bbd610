// DDL statements carried out on a folder through the direct connector: the table list of
// the SQL layer follows every change, refused statements leave the folder byte for byte as
// it was, and a table whose restructuring fails stays visible with its old contents.

#include "engine/ddl_executor.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/ascii_text.h"
#include "contract/errors.h"
#include "engine/dbf_data.h"
#include "engine/messages.h"
#include "engine/sql_test_util.h"
#include "engine/table_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::CheckTags;
using engine_test::DialectHasIndexFiles;
using engine_test::FieldLayout;
using engine_test::Snapshot;
using engine_test::Val;
using engine_test::WriteTable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A connected folder that runs DDL statements as the direct command does.
class DDLFolder : public engine_test::Folder {
 public:
  // `new_tables` is the dialect a CREATE TABLE gives its file. Statements on a registered table
  // get the dialect from that table's row source, so a task file written as dBase III is handled
  // as such even under the dBase VII default.
  explicit DDLFolder(const std::string& path, TDBFFormat new_tables = dfdBaseVII)
      : Folder(path), new_tables_(new_tables) {}
  // Parsing comes first and may already throw, because the grammar looks up tables and fields
  // through TRegisteredTables. Text that parses to skNone is no DDL of the engine's own and goes
  // to SQLite through Exec.
  void Run(const std::string& sql) {
    TRegisteredTables tables(&Connector());
    TDDLStatement statement;
    ParseDDL(sql, tables, statement);
    if (statement.Kind == skNone)
      Exec(sql);
    else
      ExecuteDDL(Connector(), new_tables_, statement);
  }
  // The registered row source of `table`, or nullptr.
  TDBFData* Data(const std::string& table) {
    // Look the row source up again after a statement that reshapes the table: ExecuteDDL detaches
    // the table and attaches it anew, so a pointer kept from before must not be used.
    TSQLiteVirtualTable* found = Connector().FindTable(table);
    return found != nullptr ? dynamic_cast<TDBFData*>(&found->Data()) : nullptr;
  }

 private:
  TDBFFormat new_tables_;
};

// task: ID N(5), NAME C(10); rows 1 Ann, 2 Bob.
void WriteTask(const std::string& folder, TDBFFormat format = dfdBaseIII) {
  // Writes the file without going through a connector, so a folder has to connect after this call
  // for task to be registered.
  WriteTable(folder, "task.dbf", format, {{"ID", 'N', 5}, {"NAME", 'C', 10}},
             {{Val(Variant(1)), Val(Variant("Ann"))}, {Val(Variant(2)), Val(Variant("Bob"))}});
}

// Files of the folder whose name starts with `stem` + ".", any letter case.
std::vector<std::string> FilesOf(const testing::TempDir& dir, const std::string& stem) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // The length test must come first, since it keeps the index inside the name. The dot right
    // after the stem keeps longer names out: for the stem "task", "TASK.DBF" matches and
    // "task2.dbf" does not.
    if (name.size() > stem.size() && name[stem.size()] == '.' &&
        SameTextAscii(name.substr(0, stem.size()), stem))
      names.push_back(name);
  }
  return names;
}

TEST(DDLExecutor, RefusedStatementsLeaveTheFolderAlone) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  DDLFolder folder(dir.path().string());
  // Taken after the connect, so that the comparison at the end covers just what the statements do.
  const auto before = Snapshot(dir.path());
  // The cases stop at different stages. CREATE INDEX fails in the parser's table lookup, hence its
  // message without quotes. A bad name is refused before the table list is searched, so "../task"
  // is reported as a path and not as a missing table. "TASK" finds the registered task, and the
  // message repeats the statement's own spelling.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"CREATE TABLE task (a char(5))", "Table \"task\" already exists"},
      {"create table TASK (a char(5))", "Table \"TASK\" already exists"},
      {"DROP TABLE nosuch", "Table \"nosuch\" not found"},
      {"PACK MEMO nosuch", "Table \"nosuch\" not found"},
      {"ZAP nosuch", "Table \"nosuch\" not found"},
      {"REINDEX nosuch", "Table \"nosuch\" not found"},
      {"DROP INDEX i ON nosuch", "Table \"nosuch\" not found"},
      {"ALTER TABLE nosuch DROP COLUMN a", "Table \"nosuch\" not found"},
      {"CREATE INDEX i ON nosuch (a)", "Table nosuch not found"},
      {"ALTER TABLE task RENAME TO other",
       "ALTER TABLE task: ADD, DROP or ALTER [COLUMN] expected after the table name"},
      {"ALTER INDEX i", "TableName expected"},
      {"CREATE TABLE \"../outside\" (a char(5))",
       "Invalid table name \"../outside\": tables are files of the connection's folder, so the "
       "name cannot hold a path"},
      {"CREATE TABLE \"sub/t\" (a char(5))",
       "Invalid table name \"sub/t\": tables are files of the connection's folder, so the name "
       "cannot hold a path"},
      {"CREATE TABLE \"..\" (a char(5))",
       "Invalid table name \"..\": tables are files of the connection's folder, so the name "
       "cannot hold a path"},
      {"DROP TABLE \"../task\"",
       "Invalid table name \"../task\": tables are files of the connection's folder, so the "
       "name cannot hold a path"},
      {"CREATE TABLE sqlite_t (a char(5))",
       "Invalid table name \"sqlite_t\": names starting with sqlite_ belong to SQLite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_THAT([&] { folder.Run(c.sql); }, ThrowsMessage<EDatabaseError>(StrEq(c.message)));
  }
  // IF [NOT] EXISTS turn the first two refusals into statements that do nothing.
  folder.Run("CREATE TABLE IF NOT EXISTS task (a char(5))");
  folder.Run("DROP TABLE IF EXISTS nosuch");
  // One comparison serves all the statements above, so a difference here does not tell which of
  // them caused it. The query after it shows that task is still attached: the refusals come before
  // ExecuteDDL detaches anything.
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_THAT(folder.Rows("select ID, NAME from task order by ID"), ElementsAre("1|Ann", "2|Bob"));
}

TEST(DDLExecutor, RefusedWhileATransactionIsOpen) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  DDLFolder folder(dir.path().string());
  const auto before = Snapshot(dir.path());
  const char* const kRefused =
      "DDL statements cannot run inside a transaction; commit or roll back first";
  // The framework's direct transaction.
  folder.Connector().Transactions().Start();
  EXPECT_THAT([&] { folder.Run("ZAP task"); }, ThrowsMessage<EDatabaseError>(StrEq(kRefused)));
  // Closes the direct transaction's journal level; left open, it would by itself explain the
  // refusals that follow, and they would prove nothing about SQLite's transaction.
  folder.Connector().Transactions().Rollback();
  // SQLite's, before any table was written in it and after.
  folder.Exec("begin");
  // SQLite calls a virtual table's xBegin at its first write, so after a bare "begin" the journal
  // has no level yet. The refusal therefore depends on InTransaction noticing SQLite's own
  // transaction too.
  EXPECT_THAT([&] { folder.Run("CREATE TABLE other (a char(5))"); },
              ThrowsMessage<EDatabaseError>(StrEq(kRefused)));
  folder.Exec("insert into task (ID, NAME) values (3, 'Cy')");
  EXPECT_THAT([&] { folder.Run("DROP TABLE task"); },
              ThrowsMessage<EDatabaseError>(StrEq(kRefused)));
  folder.Exec("rollback");
  // The insert did run inside the transaction, so equal bytes also show that the rollback restored
  // what it had written.
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_THAT(folder.Rows("select ID, NAME from task order by ID"), ElementsAre("1|Ann", "2|Bob"));
  // Once the transactions are over, the same statement runs.
  folder.Run("DROP TABLE task");
  EXPECT_THAT(FilesOf(dir, "task"), ElementsAre());
}

TEST(DDLExecutor, ParseLookupOpensAClosedTableOnlyForItself) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  DDLFolder folder(dir.path().string());
  TRegisteredTables tables(&folder.Connector());
  TDBFData* data = folder.Data("task");
  ASSERT_NE(data, nullptr);
  // Gives the test a known starting state, whether or not connecting left the table open.
  data->Table().Close();
  // Field numbers count from 0 here: ID is 0 and NAME is 1. The lookup also ignores letter case.
  EXPECT_EQ(tables.FieldNo("task", "name"), 1);
  EXPECT_FALSE(data->Table().Active());
  EXPECT_EQ(tables.FieldCount("TASK"), 2);
  EXPECT_FALSE(data->Table().Active());
  // Now the other branch of Read: a table that was open before the lookup has to stay open after
  // it, or parsing a statement would close a table that is in use.
  data->EnsureOpen();
  EXPECT_EQ(tables.FieldCount("task"), 2);
  EXPECT_TRUE(data->Table().Active());
}

TEST(DDLExecutor, AFailedOperationLeavesTheTableVisibleAndUnchanged) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  DDLFolder folder(dir.path().string());
  const auto before = Snapshot(dir.path());
  // MEMO is a word of the grammar: the column reaches the table file without a type.
  EXPECT_THAT([&] { folder.Run("ALTER TABLE task ADD c MEMO"); },
              ThrowsMessage<Exception>(HasSubstr("field type")));
  // By the time the operation fails the table is already detached. ExecuteDDL attaches it again
  // because its file still exists, then passes the original error on.
  EXPECT_EQ(Snapshot(dir.path()), before);
  ASSERT_NE(folder.Data("task"), nullptr);
  EXPECT_THAT(folder.Rows("select ID, NAME from task order by ID"), ElementsAre("1|Ann", "2|Bob"));
  // Reading alone could succeed on a half-restored table; the insert shows that the table attached
  // again also takes writes, going from 2 rows to 3.
  folder.Exec("insert into task (ID, NAME) values (3, 'Cy')");
  EXPECT_EQ(folder.Value("select count(*) from task"), "3");
}

// A table file that appeared after the connect is not replaced by CREATE TABLE.
TEST(DDLExecutor, CreateTableDoesNotReplaceAnUnregisteredFile) {
  testing::TempDir dir;
  DDLFolder folder(dir.path().string());
  WriteTask(dir.path().string());
  const auto before = Snapshot(dir.path());
  // The folder connected while it was empty, so task is not in the table list and ExecuteDDL's own
  // check lets the statement through. The refusal has to come from creating the table file, which
  // is why just a part of the message is compared.
  EXPECT_THAT([&] { folder.Run("CREATE TABLE task (a char(5))"); },
              ThrowsMessage<Exception>(HasSubstr("already exists")));
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Every statement of the grammar in turn on a table of each dialect, the SQL layer seeing
// each change at once.
class DDLScenario : public ::testing::TestWithParam<TDBFFormat> {};

TEST_P(DDLScenario, BuildsReshapesAndDropsATableWithSQLAlone) {
  const TDBFFormat format = GetParam();
  const bool indexes = DialectHasIndexFiles(format);
  testing::TempDir dir;
  const std::string root = dir.path().string();
  DDLFolder folder(root, format);

  folder.Run("CREATE TABLE people (ID numeric(6), NAME char(20), BORN date, NOTE memo)");
  ASSERT_NE(folder.Data("people"), nullptr);
  // dBase IV tables are written and read as dBase V.
  EXPECT_EQ(folder.Data("people")->GetDBFFormat(dfdBaseIII),
            format == dfdBaseIV ? dfdBaseV : format);
  folder.Exec(
      "insert into people (ID, NAME, BORN, NOTE) values (1, 'Ann', '1990-01-02', 'first'), "
      "(2, 'Bob', '1985-05-06', NULL), (3, 'Cy', NULL, 'third')");
  EXPECT_THAT(folder.Rows("select ID, NAME, BORN, NOTE from people order by ID"),
              ElementsAre("1|Ann|1990-01-02|first", "2|Bob|1985-05-06|NULL", "3|Cy|NULL|third"));
  // Returns before any file is touched. Were the table replaced, its rows would be gone and column
  // X would turn up in the queries below.
  folder.Run("CREATE TABLE IF NOT EXISTS people (X char(1))");

  if (indexes) {
    SCOPED_TRACE("CREATE INDEX");
    // Scans look for a tag named like the constrained field.
    folder.Run("CREATE INDEX name ON people (NAME)");
    // Read after CREATE INDEX, since that statement attached a new row source. A higher count
    // after the query proves that the tag was used; the right row alone could also come from a
    // full scan.
    const int scans = folder.Data("people")->IndexScanCount();
    EXPECT_THAT(folder.Rows("select ID from people where NAME = 'Bob'"), ElementsAre("2"));
    EXPECT_GT(folder.Data("people")->IndexScanCount(), scans);
    EXPECT_EQ(CheckTags(root, "people.dbf"), 1);
  }

  {
    SCOPED_TRACE("ALTER TABLE");
    folder.Run("ALTER TABLE people ADD COLUMN SCORE NUMERIC(8, 2)");
    // Gives one record a value in the new column, so the later steps can check that 12.5 stays
    // with ID 2 while the records are rewritten.
    folder.Exec("update people set SCORE = 12.5 where ID = 2");
    EXPECT_THAT(folder.Rows("select ID, SCORE, NOTE from people order by ID"),
                ElementsAre("1|NULL|first", "2|12.5|NULL", "3|NULL|third"));
    folder.Run("ALTER TABLE people ALTER COLUMN NAME CHAR(30)");
    // The new name has 25 characters: too long for the old width of 20, and within the new 30.
    folder.Exec("update people set NAME = 'A name longer than twenty' where ID = 1");
    folder.Run("ALTER TABLE people DROP COLUMN BORN");
    // Selecting every column checks the layout as well: BORN is gone from between NAME and NOTE,
    // and the added SCORE stands last.
    EXPECT_THAT(folder.Rows("select * from people order by ID"),
                ElementsAre("1|A name longer than twenty|first|NULL", "2|Bob|NULL|12.5",
                            "3|Cy|third|NULL"));
  }

  {
    SCOPED_TRACE("PACK");
    folder.Exec("delete from people where ID = 1");
    // With neither MEMO nor DATA named, RunOnTable packs both. The deleted record leaves the file,
    // 3 - 1 = 2, and the memo of ID 3 must still be found after its file was packed.
    folder.Run("PACK people");
    EXPECT_EQ(folder.Data("people")->GetRecordCount(), 2);
    EXPECT_THAT(folder.Rows("select ID, NOTE from people order by ID"),
                ElementsAre("2|NULL", "3|third"));
  }

  if (indexes) {
    SCOPED_TRACE("REINDEX, DROP INDEX");
    // The tag made before the ALTER TABLE statements and the PACK must have survived all of them,
    // before REINDEX gets a chance to rebuild it.
    EXPECT_EQ(CheckTags(root, "people.dbf"), 1);
    folder.Run("REINDEX people");
    EXPECT_EQ(CheckTags(root, "people.dbf"), 1);
    EXPECT_THAT(folder.Rows("select ID from people where NAME = 'Cy'"), ElementsAre("3"));
    folder.Run("DROP INDEX name ON people");
    EXPECT_EQ(CheckTags(root, "people.dbf"), 0);
    // The same query as before the drop must give the same row without the tag: an index may
    // change how rows are found, not which ones.
    EXPECT_THAT(folder.Rows("select ID from people where NAME = 'Cy'"), ElementsAre("3"));
  }

  {
    SCOPED_TRACE("ZAP");
    folder.Run("ZAP people");
    EXPECT_EQ(folder.Value("select count(*) from people"), "0");
    // An emptied table must still accept records, not merely count as empty.
    folder.Exec("insert into people (ID, NAME) values (9, 'New')");
    EXPECT_THAT(folder.Rows("select ID, NAME from people"), ElementsAre("9|New"));
  }

  folder.Run("DROP TABLE people");
  EXPECT_EQ(folder.Data("people"), nullptr);
  // Matching by stem rather than by "people.dbf" also catches a memo or index file left behind.
  EXPECT_THAT(FilesOf(dir, "people"), ElementsAre());
  // This error is SQLite's own, which shows that the SQL table was dropped along with the files.
  EXPECT_THAT([&] { folder.Rows("select * from people"); },
              ThrowsMessage<Exception>(HasSubstr("no such table")));
  folder.Run("DROP TABLE IF EXISTS people");
}

INSTANTIATE_TEST_SUITE_P(EveryDialect, DDLScenario,
                         ::testing::Values(dfdBaseIII, dfdBaseIV, dfdBaseV, dfdBaseVII, dfFoxPro2,
                                           dfVisualFoxPro, dfHiPerSix),
                         [](const ::testing::TestParamInfo<TDBFFormat>& param_info) {
                           // Google Test builds the test's name from this string, so it must be
                           // unique among the dialects and hold nothing but letters, digits and
                           // underscores.
                           return std::string(DBFFormatName(param_info.param));
                         });

// What .schema prints for a table made by SQL makes the same table again in another folder:
// the two descriptions agree line for line.
TEST(DDLExecutor, SchemaTextRecreatesTheTable) {
  struct Case {
    TDBFFormat format;
    const char* columns;
    const char* index;  // "" for dialects without index files
  };
  const Case cases[] = {
      {dfdBaseIII, "ID NUMERIC(6,0), NAME CHAR(20), BORN DATE, OK LOGICAL, NOTE MEMO", ""},
      {dfdBaseV, "ID NUMERIC(6,0), NAME CHAR(20), AMOUNT FLOAT(12,3), BORN DATE, NOTE MEMO",
       "create index BYNAME on t (NAME)"},
      {dfdBaseVII, "ID AUTOINC, NAME CHAR(20), QTY INTEGER, X DOUBLE, AT TIMESTAMP, NOTE MEMO",
       "create index BYNAME on t (NAME)"},
      {dfFoxPro2, "ID NUMERIC(6,0), NAME CHAR(20), AMOUNT FLOAT(10,2), NOTE MEMO",
       "create index BYNAME on t (NAME)"},
      {dfVisualFoxPro,
       "ID INTEGER NOT NULL, NAME VARCHAR(20), PRICE CURRENCY, AT DATETIME, X DOUBLE, "
       "NOTE MEMO, RAW BLOB, CODE CHAR(4) NOT NULL",
       "create index BYNAME on t (CODE)"},
      {dfHiPerSix, "ID NUMERIC(6,0), NAME CHAR(20), NOTE MEMO", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DBFFormatName(c.format));
    testing::TempDir a_dir, b_dir;
    std::string schema;
    {
      // The inner scope closes the first folder before the second one opens, so the schema text is
      // all that passes between them.
      DDLFolder a(a_dir.path().string(), c.format);
      a.Run(std::string("create table t (") + c.columns + ")");
      if (*c.index != '\0')
        a.Run(c.index);
      schema = a.Value("select dbf_schema('t')");
    }
    // Without this check a text holding no statement would make the loop below run nothing, and
    // the failure would show up later as a confusing one.
    ASSERT_THAT(schema, HasSubstr("CREATE TABLE"));
    DDLFolder b(b_dir.path().string(), c.format);
    // The text is statements ending in ';' plus comment lines.
    std::string statement;
    std::istringstream lines(schema);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("--", 0) == 0)
        continue;
      statement += line + "\n";
      // A statement ends at a line whose last character is ';', so a semicolon in the middle of a
      // line does not split it. The cut at the last ';' drops it and the newline: "create index
      // BYNAME on t (NAME);" runs without its semicolon.
      if (!line.empty() && line.back() == ';') {
        b.Run(statement.substr(0, statement.rfind(';')));
        statement.clear();
      }
    }
    // Comparing the whole text includes the comment lines that were skipped when running it, so
    // whatever they describe must agree as well.
    EXPECT_EQ(b.Value("select dbf_schema('t')"), schema);
  }
}

}  // namespace
}  // namespace xb
