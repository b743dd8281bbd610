#pragma once

// The engine's own DDL grammar: CREATE/DROP TABLE, CREATE/DROP INDEX, ALTER TABLE, PACK,
// ZAP and REINDEX, read into one plain record that the executor (ddl_executor.h) carries
// out on the table files. Statements the grammar does not claim (kind skNone) belong to
// the SQL layer.
//
// Accepted forms:
//   CREATE TABLE [IF NOT EXISTS] t (columns and constraints, as SQLite writes them)
//   DROP TABLE [IF EXISTS] t
//   CREATE INDEX name ON t field          CREATE INDEX name ON t (field [ASC|DESC])
//   DROP INDEX name ON t
//   PACK [MEMO|DBF] t      ZAP t      REINDEX t
//   ALTER TABLE t ADD|ALTER [COLUMN] c type [(length [, scale])] [NOT NULL] [NULL]
//         [PRIMARY KEY] [UNIQUE] [DEFAULT value]
//   ALTER TABLE t DROP [COLUMN] c
// Words of the grammar's keyword table (including the general SQL words such as DESC) are
// never identifiers here; a quoted identifier ("desc") is.

#include <cstdint>
#include <string>

#include "contract/table_members.h"

namespace xb {

// Kinds of the engine's own statements (0: run by the SQL layer).
enum TDBFStatementKind : std::uint8_t {
  skNone = 0,
  skCreateTable = 1,
  skDropTable = 2,
  skPack = 3,
  skZap = 4,
  skReindex = 5,
  skAlterTable = 6,
  skCreateIndex = 7,
  skDropIndex = 8,
};

// The column action of ALTER TABLE.
enum TDBFAlterKind : std::uint8_t {
  akNone = 0,
  akAdd = 1,
  akDrop = 2,
  akAlter = 3,
};

struct TDDLStatement {
  TDBFStatementKind Kind = skNone;  // what the statement asks for
  std::string TableName;            // table named by the statement, quotes removed
  TTableMembers Members;            // parsed columns and constraints
  bool PackMemo = false;            // PACK MEMO was written
  bool PackData = false;            // PACK DBF was written
  TDBFAlterKind AlterKind = akNone;
  bool IfExists = false;  // DROP TABLE IF EXISTS / CREATE TABLE IF NOT EXISTS was written
};

// What the grammar reads from the table a statement names: the field count (where ALTER
// TABLE's PRIMARY KEY and UNIQUE point) and a field's number (CREATE INDEX). Both raise
// "Table %s not found" for a table that is not registered.
class TDDLTableInfo {
 public:
  virtual int FieldCount(const std::string& table) = 0;
  // The 0-based number of `field` in `table`, -1 when the table has no such field.
  virtual int FieldNo(const std::string& table, const std::string& field) = 0;

 protected:
  ~TDDLTableInfo() = default;
};

// Reads `sql` with the DDL grammar into `out` (reset first). `out.Kind` stays skNone for a
// statement the grammar does not claim. Raises EDatabaseError with the grammar's messages:
// "Unexpected token %s", "IndexName expected", "TableName expected", "FieldName expected",
// "\"NULL\" expected after \"NOT\" instead of \"%s\"", and what `tables` raises.
void ParseDDL(const std::string& sql, TDDLTableInfo& tables, TDDLStatement& out);

}  // namespace xb
