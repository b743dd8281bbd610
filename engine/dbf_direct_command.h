#pragma once

// The command and record set of a direct-mode DBF connection, and its transaction.
//
// Every statement is first classified by the SQLite command. Queries and data changes run
// in the virtual query layer (in-memory SQLite over the registered tables). Other
// statements are read once more with the engine's own DDL grammar (ddl_statement.h);
// those it claims (CREATE/DROP TABLE, CREATE/DROP INDEX, ALTER TABLE, PACK, ZAP, REINDEX)
// never reach SQLite and are carried out on the table files (ddl_executor.h).
//
// The DBF connection (not owned) must outlive the command, the record set and the
// transaction. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "contract/ql_transaction.h"
#include "engine/ddl_statement.h"
#include "vquery/virtual_connection.h"

namespace xb {

class TCustomDBFDirectConnector;

class TDBFDirectCommand : public TQlVirtualCommand {
 public:
  // `connection`: the DBF connection (nullptr clears it). The command itself runs on the
  // connector's virtual connection; before the first direct connect it has none.
  void SetConnection(TQlConnection* connection) override;
  TQlConnection* DBFConnection() const { return dbf_connection_; }
  // The SQL layer's parse; then, for a statement that is neither query nor data change,
  // the DDL grammar, whose lookups read the registered tables (raising "Table %s not
  // found" and the grammar's messages, ddl_statement.h).
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override;
  TCursorState GetCursorState() const override;
  void SetCursorState(TCursorState value) override;

  // What ParseSQL read from the current text (kind skNone: the SQL layer runs it).
  const TDDLStatement& Statement() const { return statement_; }
  TDBFStatementKind StatementKind() const { return statement_.Kind; }
  const std::string& TableName() const { return statement_.TableName; }

 protected:
  void InternalExecute() override;

 private:
  TQlConnection* dbf_connection_ = nullptr;  // not owned
  TDDLStatement statement_;                  // the DDL statement of the text, if any
  TCursorState ddl_state_ = csInactive;      // cursor state of a DDL statement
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
