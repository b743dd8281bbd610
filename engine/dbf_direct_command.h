#pragma once

// The command and record set of a direct-mode DBF connection, and its transaction.
//
// Every statement is first classified by the SQLite command. Queries and data changes run
// in the virtual query layer (in-memory SQLite over the registered tables). Statements of
// the engine's own DDL forms (CREATE/DROP TABLE, CREATE/DROP INDEX, ALTER TABLE, PACK, ZAP,
// REINDEX) are recognised here; carrying them out on the table files is not built yet, so
// executing one raises a clear error instead of reaching SQLite.
//
// The DBF connection (not owned) must outlive the command, the record set and the
// transaction. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "contract/ql_transaction.h"
#include "vquery/virtual_connection.h"

namespace xb {

class TCustomDBFDirectConnector;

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

class TDBFDirectCommand : public TQlVirtualCommand {
 public:
  // `connection`: the DBF connection (nullptr clears it). The command itself runs on the
  // connector's virtual connection; before the first direct connect it has none.
  void SetConnection(TQlConnection* connection) override;
  TQlConnection* DBFConnection() const { return dbf_connection_; }
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override;
  TCursorState GetCursorState() const override;
  void SetCursorState(TCursorState value) override;

  TDBFStatementKind StatementKind() const { return statement_kind_; }
  const std::string& TableName() const { return table_name_; }

 protected:
  void InternalExecute() override;

 private:
  TQlConnection* dbf_connection_ = nullptr;  // not owned
  TDBFStatementKind statement_kind_ = skNone;
  std::string table_name_;               // table named by a DDL statement
  TCursorState ddl_state_ = csInactive;  // cursor state of a DDL statement
};

class TDBFDirectRecordSet : public TQlVirtualRecordSet {
 public:
  void SetConnection(TQlConnection* connection) override;
  TQlConnection* DBFConnection() const { return dbf_connection_; }
  // Command time-out (89) is accepted and ignored; GetProp answers 0.
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;

 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;

 private:
  TQlConnection* dbf_connection_ = nullptr;  // not owned
};

// A direct transaction: switches the rollback log of every registered table on, and
// replays it backwards on rollback. SQLite's own transaction is not used for table files.
class TDBFDirectTransaction : public TQlTransaction {
 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
};

// The virtual connection of a connected direct-mode DBF connection, or nullptr.
TQlVirtualConnection* DirectInternalConnection(TQlConnection* connection);

}  // namespace xb
