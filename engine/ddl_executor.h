#pragma once

// Carrying out the engine's own DDL statements (ddl_statement.h) on the table files of a
// direct connection's folder, and keeping the SQL layer's table list in step.
//
// Every statement except CREATE TABLE works on a registered table: the table is detached
// (its SQL table dropped, its row source and files closed), the table-file object of the
// file's own dialect does the work, and the table is attached again, whether the work
// succeeded or failed (the table-file operations leave the files as they were when they
// fail, so the old table is still there to be seen). DROP TABLE leaves it detached when the
// files are gone.
//
// DDL is never part of a transaction: its file changes are immediate and cannot be rolled
// back, so it is refused while one is open rather than committing half of it.
//
// Single-threaded: the connection's thread.

#include <string>

#include "dbf/table/dbf_dbase.h"
#include "engine/ddl_statement.h"

namespace xb {

class TDBFDirectConnector;
class TQlVirtualConnection;

// The tables registered with a direct connector, for the grammar's lookups. A table whose
// file is not open is opened for the lookup and closed again afterwards.
class TRegisteredTables final : public TDDLTableInfo {
 public:
  // `connector` may be null (no table is registered then); not owned.
  explicit TRegisteredTables(TDBFDirectConnector* connector) : connector_(connector) {}
  int FieldCount(const std::string& table) override;
  int FieldNo(const std::string& table, const std::string& field) override;

 private:
  template <typename F>
  int Read(const std::string& table, F read);

  TDBFDirectConnector* connector_;  // not owned
};

// Runs `statement` (Kind != skNone) on the connector's folder; a new table gets the dialect
// `new_table_format`. Raises:
//   'Table "%s" already exists'   CREATE TABLE of a registered table (not with IF NOT EXISTS)
//   'Table "%s" not found'        any other statement on an unregistered table (not DROP
//                                 TABLE IF EXISTS)
//   engine_msg::kDDLInTransaction while a transaction of the connection is open
//   engine_msg::kDDLBadTableName  for a name that cannot be a table file of the folder
// and whatever the table-file operations raise.
void ExecuteDDL(TDBFDirectConnector& connector, TDBFFormat new_table_format,
                const TDDLStatement& statement);

}  // namespace xb
