/*
 * Checks TSQLiteMetaData::ParseTableSQL, which reads the text of a CREATE TABLE statement into a
 * table name and lists of columns and constraints. Small builders compose the expected
 * TTableMembers, a table-driven test compares them with the parsed result, and PrintTo spells out
 * both sides when they differ. A second test covers a table name handed in by the caller. The
 * parser is called statically on plain text, so the tests open no database.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/table_members.h"
#include "sqlite/sqlite_meta_data.h"

namespace xb {

// Readable failure output for the parser table.
void PrintTo(const TTableMembers& m, std::ostream* os) {
  *os << "{columns:";
  // A length or scale of -1 in this output means that the type was written without that measure.
  for (const TColumnInfo& c : m.Columns) {
    *os << " [" << c.Name << " '" << c.TypeName << "' " << c.Length << "," << c.Scale
        << (c.NotNull ? " notnull" : "") << (c.AutoIncrement ? " autoinc" : "")
        << (c.DefaultValue.empty() ? "" : " default=" + c.DefaultValue) << "]";
  }
  *os << " constraints:";
  // The braces turn the kind into an int, because a std::uint8_t sent to a stream comes out as a
  // character and not as a number.
  for (const TConstraintInfo& k : m.Constraints) {
    *os << " [" << int{k.Kind} << " " << k.Name << ":";
    // A descending key column gets a "d" after its index, so {1, true} prints as " 1d".
    for (const TIndexColumnInfo& e : k.Columns)
      *os << " " << e.ColumnIndex << (e.Descending ? "d" : "");
    *os << "]";
  }
  *os << "}";
}

namespace {

// The defaults of -1 stand for a measure missing from the text: VARCHAR(20) is expected as length
// 20 and scale -1, a plain DATE as -1 and -1.
TColumnInfo Col(const char* name, const char* type, int length = -1, int scale = -1) {
  TColumnInfo c;
  c.Name = name;
  c.TypeName = type;
  c.Length = length;
  c.Scale = scale;
  return c;
}
// This and the next two builders take the column by value and return the changed copy, so they
// nest: Default(NotNull(Col(...)), "'x'").
TColumnInfo NotNull(TColumnInfo c) {
  c.NotNull = true;
  return c;
}
// The cases expect this flag for a primary key on a single INTEGER column, with or without the
// word AUTOINCREMENT, and not for a key on an untyped column or on two columns.
TColumnInfo AutoInc(TColumnInfo c) {
  c.AutoIncrement = true;
  return c;
}
// The value is the source text itself, so a string default keeps its quotes and doubled quotes, as
// in 'it''s'.
TColumnInfo Default(TColumnInfo c, const char* value) {
  c.DefaultValue = value;
  return c;
}
// Each entry of columns pairs a zero-based index into the column list with a flag for DESC: {{2,
// false}, {1, true}} is the third column ascending, then the second descending.
TConstraintInfo Key(std::uint8_t kind, const char* name, std::vector<TIndexColumnInfo> columns) {
  TConstraintInfo k;
  k.Kind = kind;
  k.Name = name;
  k.Columns = std::move(columns);
  return k;
}

// An aggregate, so that each case can be written as nested braces: the statement, the table name,
// then the columns and the constraints.
struct ParseCase {
  const char* sql;
  const char* table;  // expected table name
  TTableMembers members;
};

TEST(ParseTableSQLTest, CreateTableStatements) {
  // Expected constraint names are built from a kind prefix, the lower-case table name and, except
  // for primary keys, the column names. UNIQUE (sku, LINE DESC) on "Order Lines" therefore gives
  // "u_order lines_sku_line", and the name sku_once written in the text is dropped. CHECK and
  // REFERENCES clauses inside a column definition add no entry, whereas their table-level forms
  // do.
  const ParseCase cases[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x')",
       "t",
       {{AutoInc(Col("id", "INTEGER")), Default(NotNull(Col("name", "VARCHAR", 20)), "'x'")},
        {Key(kConstraintPrimaryKey, "pk_t", {{0, false}})}}},
      // Measures, multi-word types, a blank before the parenthesis, an explicit NULL.
      {"create table Goods(a NUMERIC(10, 2), b DOUBLE, c DATE, d UNSIGNED BIG INT,"
       " e DOUBLE PRECISION, f decimal (8 ,3) null, g CHAR(1) NOT NULL)",
       "Goods",
       {{Col("a", "NUMERIC", 10, 2), Col("b", "DOUBLE"), Col("c", "DATE"),
         Col("d", "UNSIGNED BIG INT"), Col("e", "DOUBLE PRECISION"), Col("f", "decimal", 8, 3),
         NotNull(Col("g", "CHAR", 1))},
        {}}},
      // Defaults keep their text as written: signed numbers and whole expressions included.
      {"CREATE TABLE d (a INT DEFAULT -1, b TEXT DEFAULT ('a' || lower('B')), c REAL DEFAULT"
       " +2.5, d DATE DEFAULT CURRENT_DATE, e TEXT DEFAULT 'it''s' NOT NULL, f INT DEFAULT"
       " NULL, g INT DEFAULT, h INT)",
       "d",
       {{Default(Col("a", "INT"), "-1"), Default(Col("b", "TEXT"), "('a' || lower('B'))"),
         Default(Col("c", "REAL"), "+2.5"), Default(Col("d", "DATE"), "CURRENT_DATE"),
         Default(NotNull(Col("e", "TEXT")), "'it''s'"), Default(Col("f", "INT"), "NULL"),
         Col("g", "INT"), Col("h", "INT")},
        {}}},
      // Table constraints after IF NOT EXISTS and a database prefix; quoted names.
      {"CREATE TABLE IF NOT EXISTS main.\"Order Lines\" (\"order\" INTEGER NOT NULL,"
       " line INTEGER, sku TEXT, qty NUMERIC(10,2) CHECK (qty > 0),"
       " PRIMARY KEY (\"order\", line), CONSTRAINT sku_once UNIQUE (sku, LINE DESC),"
       " FOREIGN KEY (sku) REFERENCES goods(sku) ON DELETE CASCADE, CHECK (qty < line))",
       "Order Lines",
       {{NotNull(Col("order", "INTEGER")), Col("line", "INTEGER"), Col("sku", "TEXT"),
         Col("qty", "NUMERIC", 10, 2)},
        {Key(kConstraintPrimaryKey, "pk_order lines", {{0, false}, {1, false}}),
         Key(kConstraintUnique, "u_order lines_sku_line", {{2, false}, {1, true}}),
         Key(kConstraintForeignKey, "fk_order lines_sku", {{2, false}}),
         Key(kConstraintCheck, "c_order lines_qty_line", {{3, false}, {1, false}})}}},
      // Comments, every identifier quote, a column named like a keyword, COLLATE.
      {"create table [x y] ( -- the key\n `id` integer /* rowid */ primary key autoincrement,"
       " [note] text collate nocase, \"unique\" int unique)",
       "x y",
       {{AutoInc(Col("id", "integer")), Col("note", "text"), Col("unique", "int")},
        {Key(kConstraintPrimaryKey, "pk_x y", {{0, false}}),
         Key(kConstraintUnique, "u_x y_unique", {{2, false}})}}},
      // A table-level key on one INTEGER column is its auto-increment key whatever the case.
      {"CREATE TABLE k (ID INTEGER, v TEXT, PRIMARY KEY (id DESC))",
       "k",
       {{AutoInc(Col("ID", "INTEGER")), Col("v", "TEXT")},
        {Key(kConstraintPrimaryKey, "pk_k", {{0, true}})}}},
      // Options inside expressions and foreign-key actions are no options of the column; a
      // named column constraint does not become part of the type.
      {"CREATE TABLE f (a INT NOT NULL REFERENCES p(id) ON DELETE SET NULL,"
       " b INT CHECK (b IS NOT NULL), c INTEGER CONSTRAINT c_key PRIMARY KEY DESC,"
       " d INT REFERENCES p ON UPDATE SET DEFAULT, e TEXT)",
       "f",
       {{NotNull(Col("a", "INT")), Col("b", "INT"), AutoInc(Col("c", "INTEGER")), Col("d", "INT"),
         Col("e", "TEXT")},
        {Key(kConstraintPrimaryKey, "pk_f", {{2, true}})}}},
      // Columns without a type; a key on one of them is no auto-increment key.
      {"CREATE TEMP TABLE n (a, b PRIMARY KEY) WITHOUT ROWID",
       "n",
       {{Col("a", ""), Col("b", "")}, {Key(kConstraintPrimaryKey, "pk_n", {{1, false}})}}},
      // Malformed text ends the lists quietly.
      {"", "", {}},
      {"CREATE TABLE", "", {}},
      {"CREATE TABLE t", "t", {}},
      {"CREATE TABLE t (", "t", {}},
      {"CREATE TABLE t (a INT, 5, b INT)", "t", {{Col("a", "INT")}, {}}},
      {"CREATE TABLE t (a INT, PRIMARY KEY, UNIQUE (nosuch), UNIQUE (a)",
       "t",
       {{Col("a", "INT")},
        {Key(kConstraintUnique, "u_t", {}), Key(kConstraintUnique, "u_t_a", {{0, false}})}}},
      {"CREATE TABLE t (a INT CONSTRAINT", "t", {{Col("a", "INT")}, {}}},
  };
  for (const ParseCase& c : cases) {
    // Adds the statement to each failure message, since all cases share the same two expectations.
    SCOPED_TRACE(c.sql);
    // Passed in empty, so the parser has to take the name from the text; statements that break off
    // before a name leave it empty.
    std::string table;
    TTableMembers members;
    members.Columns.push_back(Col("stale", "INT"));  // emptied by the parser
    TSQLiteMetaData::ParseTableSQL(c.sql, table, members);
    EXPECT_EQ(table, c.table);
    EXPECT_EQ(members, c.members);
  }
}

// A name passed in wins over the one in the statement, and the constraint names follow it in lower
// case: "Given" leads to u_given_a although the text says other.
TEST(ParseTableSQLTest, GivenTableNameIsKeptAndNamesTheConstraints) {
  std::string table = "Given";
  TTableMembers members;
  TSQLiteMetaData::ParseTableSQL("CREATE TABLE other (a INT UNIQUE, b INT PRIMARY KEY)", table,
                                 members);
  EXPECT_EQ(table, "Given");
  // ASSERT stops the test here on a wrong count, because the lines below index the vector and
  // would read past its end.
  ASSERT_EQ(members.Constraints.size(), 2u);
  // Entries come in the order of the text, so the UNIQUE of the first column precedes the primary
  // key of the second.
  EXPECT_EQ(members.Constraints[0].Name, "u_given_a");
  EXPECT_EQ(members.Constraints[1].Name, "pk_given");
}

}  // namespace
}  // namespace xb
