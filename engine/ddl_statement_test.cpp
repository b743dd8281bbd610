// The DDL grammar on its own: what each accepted form reads into the statement record, and
// the fixed messages of the forms it refuses. The table lookups are answered by a stand-in
// table "task" (ID, NAME, WHEN).

#include "engine/ddl_statement.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/ascii_text.h"
#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

class TaskTable final : public TDDLTableInfo {
 public:
  int FieldCount(const std::string& table) override {
    return static_cast<int>(Fields(table).size());
  }
  int FieldNo(const std::string& table, const std::string& field) override {
    const std::vector<std::string>& fields = Fields(table);
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (SameTextAscii(fields[i], field))
        return static_cast<int>(i);
    return -1;
  }

 private:
  const std::vector<std::string>& Fields(const std::string& table) {
    static const std::vector<std::string> fields = {"ID", "NAME", "WHEN"};
    if (!SameTextAscii(table, "task"))
      throw EDatabaseError("Table " + table + " not found");
    return fields;
  }
};

// One line per statement: kind, table and flags, then each column
// (name:type:length:scale[:nn][=default]) and each constraint (kind:name:field[d]...).
std::string Show(const TDDLStatement& s) {
  std::string out = std::to_string(s.Kind) + " " + s.TableName;
  if (s.IfExists)
    out += " if";
  if (s.PackMemo)
    out += " memo";
  if (s.PackData)
    out += " dbf";
  if (s.AlterKind != akNone)
    out += " alter" + std::to_string(s.AlterKind);
  for (const TColumnInfo& c : s.Members.Columns) {
    out += " | " + c.Name + ":" + c.TypeName + ":" + std::to_string(c.Length) + ":" +
           std::to_string(c.Scale);
    if (c.NotNull)
      out += ":nn";
    if (!c.DefaultValue.empty())
      out += "=" + c.DefaultValue;
    if (c.AutoIncrement)
      out += ":auto";
  }
  for (const TConstraintInfo& k : s.Members.Constraints) {
    out += " | key" + std::to_string(k.Kind) + ":" + k.Name;
    for (const TIndexColumnInfo& e : k.Columns)
      out += ":" + std::to_string(e.ColumnIndex) + (e.Descending ? "d" : "");
  }
  return out;
}

std::string Parse(const std::string& sql) {
  TaskTable task;
  TDDLStatement statement;
  ParseDDL(sql, task, statement);
  return Show(statement);
}

TEST(DDLGrammar, ReadsEachForm) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      // Not the grammar's: the SQL layer runs (or refuses) them unchanged.
      {"select * from task", "0 "},
      {"CREATE TABLE", "0 "},
      {"drop table if exists", "0 "},
      {"PACK MEMO", "0 "},
      {"ZAP", "0 "},
      {"vacuum", "0 "},
      // CREATE TABLE: the column parser fills the members and takes the name unquoted.
      {"create table \"My T\" (id integer primary key, name char(20) not null)",
       "1 My T | id:integer:-1:-1:auto | name:char:20:-1:nn | key0:pk_my t:0"},
      {"CREATE TABLE IF NOT EXISTS t (a int)", "1 t if | a:int:-1:-1"},
      {"create table if (a int)", "1 if | a:int:-1:-1"},
      {"DROP TABLE IF EXISTS t", "2 t if"},
      {"drop table if", "2 if"},
      {"DROP TABLE task;", "2 task"},
      // PACK: a word before the table name says what to pack.
      {"PACK task", "3 task"},
      {"PACK MEMO task", "3 task memo"},
      {"pack dbf task", "3 task dbf"},
      {"ZAP task", "4 task"},
      {"REINDEX \"task\"", "5 task"},
      // CREATE / DROP INDEX: the field directly after the table or in parentheses.
      {"CREATE INDEX idx ON task NAME", "7 task | NAME::-1:-1 | key0:idx:1"},
      {"create index idx on task (name)", "7 task | name::-1:-1 | key0:idx:1"},
      {"create index idx on task (\"when\" desc)", "7 task | when::-1:-1 | key0:idx:2d"},
      {"create index idx on task (id asc) where x", "7 task | id::-1:-1 | key0:idx:0"},
      {"DROP INDEX idx ON task", "8 task | key0:idx"},
      // ALTER TABLE.
      {"ALTER TABLE task ADD COLUMN n INTEGER PRIMARY KEY",
       "6 task alter1 | n:AUTOINC:0:0 | key0::3"},
      {"ALTER TABLE task ADD c NUMERIC(10, 2) NOT NULL DEFAULT 0",
       "6 task alter1 | c:NUMERIC:10:2:nn=0"},
      {"alter table task add c char(30) unique", "6 task alter1 | c:char:30:0 | key1::3"},
      {"alter table task add c int default -1 step 2", "6 task alter1 | c:int:0:0=-1"},
      {"ALTER TABLE task ADD d DATE NOT NULL", "6 task alter1 | d:DATE:0:0:nn"},
      {"ALTER TABLE task ADD d DATE NULL", "6 task alter1 | d:DATE:0:0=NULL"},
      // MEMO and DESC are words of the grammar, never names: no type, no column.
      {"ALTER TABLE task ADD c MEMO", "6 task alter1 | c::0:0"},
      {"ALTER TABLE task ADD desc INTEGER", "6 task alter1"},
      {"ALTER TABLE task ALTER COLUMN name CHAR(40)", "6 task alter3 | name:CHAR:40:0"},
      {"ALTER TABLE task DROP COLUMN name", "6 task alter2 | name::0:0"},
      {"ALTER TABLE task RENAME TO x", "6 task"},
      {"ALTER INDEX x", "6 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Parse(c.sql), c.expected);
  }
}

TEST(DDLGrammar, RefusedFormsKeepTheirMessages) {
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"CREATE VIEW v AS SELECT 1", "Unexpected token VIEW"},
      {"create unique index u on task (name)", "Unexpected token UNIQUE"},
      {"CREATE INDEX ON task (name)", "IndexName expected"},
      {"CREATE INDEX idx", "TableName expected"},
      {"DROP INDEX idx ON", "TableName expected"},
      {"CREATE INDEX idx ON task", "FieldName expected"},
      {"CREATE INDEX idx ON task ()", "FieldName expected"},
      {"CREATE INDEX idx ON task (id, name)",
       "An index tag keys one field; CREATE INDEX takes exactly one"},
      {"CREATE INDEX idx ON task (nosuch)", "Field \"nosuch\" not found in table \"task\""},
      {"CREATE INDEX idx ON other (name)", "Table other not found"},
      {"ALTER TABLE other ADD n INT PRIMARY KEY", "Table other not found"},
      {"alter table task add d date not default 1",
       "\"NULL\" expected after \"NOT\" instead of \"DEFAULT\""},
      {"ALTER TABLE task ADD d DATE NOT", "\"NULL\" expected after \"NOT\" instead of \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_THAT([&] { Parse(c.sql); }, ThrowsMessage<EDatabaseError>(StrEq(c.message)));
  }
}

}  // namespace
}  // namespace xb
