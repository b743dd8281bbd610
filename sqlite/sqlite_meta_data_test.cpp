/*
 * Checks the metadata listings against real in-memory SQLite databases. Most tests go through
 * GetMetaData, so the lookup of the kind, the restrictions, the queries and the parsing of the
 * stored CREATE TABLE text are exercised together. A fixture builds a small schema for each test,
 * and its List helper flattens a listing into strings that matchers can compare. GetTypesForSQL is
 * tested directly without a connection, and names beyond ASCII get a connection of their own.
 */
#include "sqlite/sqlite_meta_data.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "sqlite/sqlite_connection.h"

namespace xb {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using ::testing::UnorderedElementsAre;

// Blank input selects every allowed type, an unknown type alone gives '', and the order asked for
// does not matter.
TEST(GetTypesForSQLTest, SelectsAllowedTypesInTheirOrder) {
  const std::vector<std::string> allowed = {"table", "view"};
  const struct {
    const char* types;
    const char* sql;
  } cases[] = {
      {"", "'table', 'view'"}, {"  ", "'table', 'view'"},
      {"VIEW", "'view'"},      {" view , table", "'table', 'view'"},
      {"index", "''"},         {"index,table", "'table'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types);
    EXPECT_EQ(TSQLiteMetaData::GetTypesForSQL(c.types, allowed), c.sql);
  }
}

// ---------------------------------------------------------------------------------------
// Listings

class SQLiteMetaDataTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, and each ":memory:" connection has its own
  // database, so no test sees another's changes.
  void SetUp() override {
    con_.SetDatabase(":memory:");
    con_.Connect("");
    // The schema is chosen for its edge cases: types with one, two and no measures, a table and a
    // column whose names need quotes, a key of two columns, a descending index column, and a view
    // that must not pass for a table.
    for (const char* sql : {
             "CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL DEFAULT"
             " 'n/a', balance NUMERIC(10, 2), born DATE)",
             "CREATE TABLE \"Order Lines\" (\"order\" INTEGER, line INTEGER, sku TEXT,"
             " PRIMARY KEY (\"order\", line), CONSTRAINT c UNIQUE (sku, line DESC),"
             " FOREIGN KEY (\"order\") REFERENCES customer(id))",
             "CREATE INDEX ix_name ON customer(name)",
             "CREATE UNIQUE INDEX ix_born ON customer(born DESC, name)",
             "CREATE VIEW rich AS SELECT * FROM customer WHERE balance > 1000",
         }) {
      con_.ExecCommand(sql);
    }
    // The object comes from the connection's own metadata class, so the tests also cover that
    // link.
    meta_ = con_.GetMetaDataClass().Create();
    meta_->SetConnection(&con_);
  }

  // The listing's rows as "v1|v2|...", over the named columns; null is "-".
  std::vector<std::string> List(const std::string& kind, std::vector<std::string> restrictions,
                                const std::vector<std::string>& columns) {
    TStrings r;
    for (const std::string& line : restrictions)
      r.Add(line);
    std::unique_ptr<MemTable> table = meta_->GetMetaData(kind, r);
    std::vector<std::string> rows;
    for (table->First(); !table->Eof(); table->Next()) {
      std::string row;
      for (const std::string& column : columns) {
        // Null is shown as "-" so that it can be told from empty text.
        const Variant& v = table->FieldValue(column);
        row += (row.empty() ? "" : "|") + (v.IsNull() ? std::string("-") : v.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Declared before meta_ so that it is destroyed after it: the metadata object needs a connection
  // that outlives it.
  TSQLiteConnection con_;
  std::unique_ptr<TQlMetaData> meta_;
};

TEST_F(SQLiteMetaDataTest, TablesByNameAndType) {
  const std::vector<std::string> cols = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME",
                                         "TABLE_TYPE"};
  // Names sort by character code, so the capital O of "Order Lines" comes before the small c of
  // "customer". The catalog and schema are never filled and stay null.
  EXPECT_THAT(List("Tables", {}, cols),
              ElementsAre("-|-|Order Lines|table", "-|-|customer|table", "-|-|rich|view"));
  // The kind and the type are both accepted in another letter case, and the blanks around the
  // value are dropped.
  EXPECT_THAT(List("tables", {"TABLE_TYPE= View "}, cols), ElementsAre("-|-|rich|view"));
  // The filter ignores letter case, but the row shows the name as it is stored.
  EXPECT_THAT(List("Tables", {"TABLE_NAME=CUSTOMER"}, cols), ElementsAre("-|-|customer|table"));
  // Both restrictions must hold, and customer is not a view.
  EXPECT_THAT(List("Tables", {"TABLE_NAME=customer", "TABLE_TYPE=view"}, cols), IsEmpty());
  EXPECT_THAT(List("Tables", {"TABLE_TYPE=index"}, cols), IsEmpty());
  // A name is a value, never SQL text.
  EXPECT_THAT(List("Tables", {"TABLE_NAME=x' OR '1'='1"}, cols), IsEmpty());
}

TEST_F(SQLiteMetaDataTest, ColumnsWithMeasuresDefaultsAndKeys) {
  const std::vector<std::string> cols = {
      "TABLE_NAME", "COLUMN_NAME", "POSITION",      "DATA_TYPE",   "DATA_LENGTH",  "DATA_PRECISION",
      "DATA_SCALE", "NULLABLE",    "DEFAULT_VALUE", "PRIMARY_KEY", "TABLE_CATALOG"};
  // The id column is listed as nullable because its declaration has no NOT NULL, even though it is
  // the primary key. The length appears only for VARCHAR(30), precision and scale only for
  // NUMERIC(10, 2).
  EXPECT_THAT(List("Columns", {"TABLE_NAME=customer"}, cols),
              ElementsAre("customer|id|1|INTEGER|-|-|-|1|-|1|-",
                          "customer|name|2|VARCHAR|30|-|-|0|'n/a'|0|-",
                          "customer|balance|3|NUMERIC|-|10|2|1|-|0|-",
                          "customer|born|4|DATE|-|-|-|1|-|0|-"));
  EXPECT_THAT(List("Columns", {"TABLE_NAME=customer", "COLUMN_NAME=NAME"}, {"COLUMN_NAME"}),
              ElementsAre("name"));
  // Names needing quotes, written bare or quoted.
  EXPECT_THAT(List("Columns", {"TABLE_NAME=Order Lines"}, {"COLUMN_NAME", "PRIMARY_KEY"}),
              ElementsAre("order|1", "line|2", "sku|0"));
  // The brackets are removed before the lookup, so this finds the same table as the bare name.
  EXPECT_THAT(List("Columns", {"TABLE_NAME=[Order Lines]"}, {"COLUMN_NAME"}),
              ElementsAre("order", "line", "sku"));
  // A table that does not exist gives an empty listing, not an error.
  EXPECT_THAT(List("Columns", {"TABLE_NAME=nosuch"}, {"COLUMN_NAME"}), IsEmpty());
}

TEST_F(SQLiteMetaDataTest, TableNamesNeverReachSQLAsText) {
  // Each name would end a different kind of quoting or a parenthesis if it were pasted into a
  // statement. As a bound value it is just the name of a table that does not exist.
  for (const char* name : {"customer); DROP TABLE customer; --", "customer]; DROP TABLE customer",
                           "customer\"); DROP TABLE customer; --"}) {
    SCOPED_TRACE(name);
    const std::string restriction = std::string("TABLE_NAME=") + name;
    for (const char* kind : {"Columns", "Indexes", "IndexColumns", "Constraints"})
      EXPECT_THAT(List(kind, {restriction}, {"TABLE_NAME"}), IsEmpty()) << kind;
  }
  // The customer table must still be there after all the attempts above.
  EXPECT_THAT(List("Tables", {"TABLE_NAME=customer"}, {"TABLE_NAME"}), ElementsAre("customer"));
}

TEST_F(SQLiteMetaDataTest, RequiredTableName) {
  for (const char* kind :
       {"Columns", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"}) {
    SCOPED_TRACE(kind);
    // A value of blanks counts as missing. The call is wrapped in a lambda because the matcher has
    // to invoke it itself to catch the exception, and it checks both the type and the message.
    EXPECT_THAT([&] { List(kind, {"TABLE_NAME=  "}, {}); },
                ThrowsMessage<EDatabaseError>(StrEq("TABLE_NAME restriction must be set")));
  }
}

TEST_F(SQLiteMetaDataTest, IndexesAndTheirColumns) {
  // The order in which SQLite lists the indexes of a table is left open here, so the rows are
  // compared without regard to order.
  EXPECT_THAT(List("Indexes", {"TABLE_NAME=customer"}, {"TABLE_NAME", "INDEX_NAME", "UNIQUE"}),
              UnorderedElementsAre("customer|ix_name|0", "customer|ix_born|1"));
  EXPECT_THAT(List("Indexes", {"TABLE_NAME=Customer", "INDEX_NAME=IX_NAME"}, {"INDEX_NAME"}),
              ElementsAre("ix_name"));
  // The two automatic indexes come from the two-column primary key and the UNIQUE constraint. The
  // customer table has none for its key, because an INTEGER PRIMARY KEY is the rowid itself.
  EXPECT_THAT(
      List("Indexes", {"TABLE_NAME=Order Lines"}, {"INDEX_NAME", "UNIQUE"}),
      UnorderedElementsAre("sqlite_autoindex_Order Lines_1|1", "sqlite_autoindex_Order Lines_2|1"));

  const std::vector<std::string> cols = {"INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION",
                                         "SORT_ORDER"};
  EXPECT_THAT(
      List("IndexColumns", {"TABLE_NAME=customer"}, cols),
      UnorderedElementsAre("ix_born|born|1|DESC", "ix_born|name|2|ASC", "ix_name|name|1|ASC"));
  // With a single index left, the order is fixed by the column positions and can be checked.
  EXPECT_THAT(List("IndexColumns", {"TABLE_NAME=customer", "UNIQUE=1"}, cols),
              ElementsAre("ix_born|born|1|DESC", "ix_born|name|2|ASC"));
  EXPECT_THAT(List("IndexColumns", {"TABLE_NAME=customer", "UNIQUE=0"}, cols),
              ElementsAre("ix_name|name|1|ASC"));
  // The index exists but is not unique, so the two restrictions together leave nothing.
  EXPECT_THAT(List("IndexColumns", {"TABLE_NAME=customer", "INDEX_NAME=ix_name", "UNIQUE=1"}, cols),
              IsEmpty());
  // Only "1" and "0" can match; other text selects neither kind of index.
  EXPECT_THAT(List("IndexColumns", {"TABLE_NAME=customer", "UNIQUE=yes"}, cols), IsEmpty());
}

TEST_F(SQLiteMetaDataTest, ConstraintsFromTheStoredStatement) {
  // The table name is shown as it was asked for, not as stored. The constraint declared with the
  // name c is listed under the name built from its table and columns, and INDEX_NAME is not
  // filled.
  EXPECT_THAT(List("Constraints", {"TABLE_NAME=order lines"},
                   {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE", "INDEX_NAME"}),
              ElementsAre("order lines|pk_order lines|PRIMARY KEY|-",
                          "order lines|u_order lines_sku_line|UNIQUE|-",
                          "order lines|fk_order lines_order|FOREIGN KEY|-"));
  // The NOT NULL on the name column does not count as a constraint, so the primary key is the only
  // row.
  EXPECT_THAT(List("Constraints", {"TABLE_NAME=customer"}, {"CONSTRAINT_NAME"}),
              ElementsAre("pk_customer"));
  // For a view no CREATE TABLE text is found, so there is nothing to parse.
  EXPECT_THAT(List("Constraints", {"TABLE_NAME=rich"}, {"CONSTRAINT_NAME"}), IsEmpty());

  const std::vector<std::string> cols = {"CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"};
  // Positions start again at 1 for each constraint, and the DESC written after line in the UNIQUE
  // constraint does not become part of its name.
  EXPECT_THAT(
      List("ConstraintColumns", {"TABLE_NAME=Order Lines"}, cols),
      ElementsAre("pk_order lines|order|1", "pk_order lines|line|2", "u_order lines_sku_line|sku|1",
                  "u_order lines_sku_line|line|2", "fk_order lines_order|order|1"));
  EXPECT_THAT(
      List("ConstraintColumns", {"TABLE_NAME=Order Lines", "CONSTRAINT_NAME=PK_Order Lines"}, cols),
      ElementsAre("pk_order lines|order|1", "pk_order lines|line|2"));
}

TEST_F(SQLiteMetaDataTest, KindsAndUnsupportedKinds) {
  EXPECT_THAT(List("MetaDataKinds", {}, {"METADATA_NAME"}),
              ElementsAre("Columns", "ConstraintColumns", "Constraints", "IndexColumns", "Indexes",
                          "MetaDataKinds", "Restrictions", "Tables"));
  // The restrictions come back in the order in which the SQLite class lists them, not sorted.
  EXPECT_THAT(List("Restrictions", {"METADATA_NAME=indexcolumns"}, {"RESTRICTION_NAME"}),
              ElementsAre("TABLE_NAME", "INDEX_NAME", "UNIQUE"));
  // Kinds that are not supported raise an error, so a caller can tell them from a listing that is
  // merely empty.
  for (const char* kind : {"Procedures", "ProcedureParameters", "Triggers"}) {
    SCOPED_TRACE(kind);
    EXPECT_THAT([&] { List(kind, {}, {}); },
                ThrowsMessage<EDatabaseError>(StrEq("Unsupported metadata kind")));
  }
}

// Table, column and index names with umlauts must survive the restriction, the bound parameter and
// the parser unchanged.
TEST(SQLiteMetaDataUnicodeTest, NamesBeyondASCIIOnAUnicodeConnection) {
  TSQLiteConnection con;
  con.SetDatabase(":memory:");
  con.SetUseUnicode(true);
  con.Connect("");
  con.ExecCommand("CREATE TABLE \"Bücher\" (\"Titel_ä\" VARCHAR(40) PRIMARY KEY, n INT)");
  con.ExecCommand("CREATE INDEX \"ix_ü\" ON \"Bücher\"(n)");
  std::unique_ptr<TQlMetaData> meta = con.GetMetaDataClass().Create();
  meta->SetConnection(&con);
  TStrings r;
  r.Add("TABLE_NAME=Bücher");
  std::unique_ptr<MemTable> columns = meta->GetMetaData("Columns", r);
  ASSERT_EQ(columns->RecordCount(), 2);
  // The table is read without a call to First, so this also relies on a returned listing standing
  // on its first row.
  EXPECT_EQ(columns->FieldValue("COLUMN_NAME").AsString(), "Titel_ä");
  EXPECT_EQ(columns->FieldValue("DATA_LENGTH").AsInteger(), 40);
  std::unique_ptr<MemTable> index_columns = meta->GetMetaData("IndexColumns", r);
  // One column belongs to the automatic index of the VARCHAR primary key, the other to the index
  // created above.
  ASSERT_EQ(index_columns->RecordCount(), 2);
  std::unique_ptr<MemTable> constraints = meta->GetMetaData("ConstraintColumns", r);
  ASSERT_EQ(constraints->RecordCount(), 1);
  // The capital B is lower-cased in the built name, while the column name below keeps its letter
  // case.
  EXPECT_EQ(constraints->FieldValue("CONSTRAINT_NAME").AsString(), "pk_bücher");
  EXPECT_EQ(constraints->FieldValue("COLUMN_NAME").AsString(), "Titel_ä");
}

}  // namespace
}  // namespace xb
