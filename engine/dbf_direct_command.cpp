/*
 * Runs SQL for a direct-mode DBF connection along one of two paths. ParseSQL fills statement_, and
 * its Kind then steers preparing, cursor state and execution: skNone hands each call to the
 * virtual query layer, while another kind keeps its state in ddl_state_ and ends in ExecuteDDL.
 * ParseSQL therefore has to see a text before the other calls act on it. The transaction class
 * walks its connections twice, first by table and then by connector, before the base class takes
 * its own step.
 */
#include "engine/dbf_direct_command.h"

#include <utility>

#include "contract/data_types.h"
#include "contract/errors.h"
#include "engine/dbf_data.h"
#include "engine/dbf_direct_connector.h"
#include "engine/ddl_executor.h"
#include "engine/messages.h"

namespace xb {

TQlVirtualConnection* DirectInternalConnection(TQlConnection* connection) {
  if (connection == nullptr)
    return nullptr;
  // A host is asked for its connector at each call, so the answer can change from nullptr to a
  // connection once the connector exists.
  if (auto* host = dynamic_cast<DirectConnectionHost*>(connection)) {
    TCustomDBFDirectConnector* connector = host->DirectConnector();
    return connector != nullptr ? connector->GetInternalConnection() : nullptr;
  }
  // A connection that is itself virtual is returned as it is; other types give nullptr.
  return dynamic_cast<TQlVirtualConnection*>(connection);
}

// ---------------------------------------------------------------------------------------
// TDBFDirectCommand

void TDBFDirectCommand::SetConnection(TQlConnection* connection) {
  dbf_connection_ = connection;
  // The virtual connection is looked up at this moment only, whereas DDL finds its connector
  // through dbf_connection_ each time it runs.
  TQlVirtualCommand::SetConnection(DirectInternalConnection(connection));
}

namespace {

TDBFDirectConnector* DirectConnectorOf(TQlConnection* connection) {
  auto* host = dynamic_cast<DirectConnectionHost*>(connection);
  return host != nullptr ? dynamic_cast<TDBFDirectConnector*>(host->DirectConnector()) : nullptr;
}

}  // namespace

std::string TDBFDirectCommand::ParseSQL(const std::string& sql, TParamDescs* params) {
  // Clearing first means a query, or a parse that throws, cannot leave the previous text's DDL
  // statement behind to be executed.
  statement_ = TDDLStatement();
  std::string result = TQlVirtualCommand::ParseSQL(sql, params);
  switch (GetSQLType()) {
    case stSelect:
    case stInsert:
    case stUpdate:
    case stDelete:
      return result;
    default:
      break;
  }
  TRegisteredTables tables(DirectConnectorOf(dbf_connection_));
  // Parsing goes into a local, so an exception from ParseDDL leaves statement_ at skNone.
  TDDLStatement statement;
  ParseDDL(sql, tables, statement);
  statement_ = std::move(statement);
  // Claimed DDL returns the caller's text unchanged; otherwise the base parser's result stands.
  return statement_.Kind == skNone ? result : sql;
}

void TDBFDirectCommand::Prepare() {
  if (statement_.Kind != skNone) {
    ddl_state_ = csPrepared;
    return;
  }
  TQlVirtualCommand::Prepare();
}

void TDBFDirectCommand::Unprepare() {
  if (statement_.Kind != skNone) {
    ddl_state_ = csInactive;
    return;
  }
  TQlVirtualCommand::Unprepare();
}

bool TDBFDirectCommand::GetPrepared() const {
  // Relies on the order of TCursorState: csPrepared and every state declared after it count as
  // prepared.
  if (statement_.Kind != skNone)
    return ddl_state_ >= csPrepared;
  return TQlVirtualCommand::GetPrepared();
}

TCursorState TDBFDirectCommand::GetCursorState() const {
  if (statement_.Kind != skNone)
    return ddl_state_;
  return TQlVirtualCommand::GetCursorState();
}

void TDBFDirectCommand::SetCursorState(TCursorState value) {
  if (statement_.Kind != skNone) {
    ddl_state_ = value;
    return;
  }
  TQlVirtualCommand::SetCursorState(value);
}

void TDBFDirectCommand::InternalExecute() {
  if (statement_.Kind == skNone) {
    TQlVirtualCommand::InternalExecute();
    return;
  }
  TDBFDirectConnector* connector = DirectConnectorOf(dbf_connection_);
  // The connector test must come first: a null dbf_connection_ yields a null connector, so
  // GetConnected is not reached through a null pointer.
  if (connector == nullptr || !dbf_connection_->GetConnected())
    throw EDatabaseError(engine_msg::kNotDirectConnection);
  // New tables take the connection's dialect (DBFFormat).
  Variant format;
  // Stays in force when the property is not answered or holds an empty or null value.
  TDBFFormat new_table_format = dfdBaseVII;
  if (dbf_connection_->GetProp(prDBFFormat, format) && !format.IsEmptyOrNull())
    new_table_format = static_cast<TDBFFormat>(format.AsInteger());
  ExecuteDDL(*connector, new_table_format, statement_);
}

// ---------------------------------------------------------------------------------------
// TDBFDirectRecordSet

std::unique_ptr<TQlCommand> TDBFDirectRecordSet::CreateCommand() {
  return std::make_unique<TDBFDirectCommand>();
}

void TDBFDirectRecordSet::SetConnection(TQlConnection* connection) {
  dbf_connection_ = connection;
  // The record set itself keeps the DBF connection; its command binds to the connector's
  // virtual connection.
  TQlVirtualRecordSet::SetConnection(connection);
}

bool TDBFDirectRecordSet::SetProp(int prop, const Variant& value) {
  // Handled here without storing the value: after setting 30, GetProp still answers 0.
  if (prop == prCommandTimeout)
    return true;
  return TQlVirtualRecordSet::SetProp(prop, value);
}

bool TDBFDirectRecordSet::GetProp(int prop, Variant& value) const {
  if (prop == prCommandTimeout) {
    value = Variant(0);
    return true;
  }
  return TQlVirtualRecordSet::GetProp(prop, value);
}

// ---------------------------------------------------------------------------------------
// TDBFDirectTransaction

namespace {

template <typename F>
void ForEachTable(TQlTransaction& transaction, F f) {
  for (int i = 0; i < transaction.ConnectionsCount(); ++i) {
    TQlVirtualConnection* vc = DirectInternalConnection(transaction.GetConnection(i));
    // A connection with no virtual connection is passed over, and the walk goes on with the next
    // one.
    if (vc == nullptr)
      continue;
    TSQLiteVirtualTables& tables = vc->GetTables();
    for (int t = 0; t < tables.Count(); ++t) {
      // Row sources of other types are left alone.
      if (auto* data = dynamic_cast<TDBFData*>(&tables[t].Data()))
        f(*data);
    }
  }
}

// The connection-wide transactions of every direct DBF connection of the transaction (each
// operation is idempotent, so tables that already reached it do no harm).
template <typename F>
void ForEachConnector(TQlTransaction& transaction, F f) {
  for (int i = 0; i < transaction.ConnectionsCount(); ++i) {
    if (TDBFDirectConnector* connector = DirectConnectorOf(transaction.GetConnection(i)))
      f(connector->Transactions());
  }
}

}  // namespace

void TDBFDirectTransaction::StartTransaction() {
  ForEachTable(*this, [](TDBFData& d) { d.StartTransactionNoSQLite(); });
  // The connection's transaction opens even without tables, so that DDL run inside it is
  // refused like everywhere else.
  ForEachConnector(*this, [](TDBFTransactions& t) { t.Start(); });
  TQlTransaction::StartTransaction();
}

void TDBFDirectTransaction::Commit() {
  // Checked before any table or connector is touched.
  CheckActive();
  ForEachTable(*this, [](TDBFData& d) { d.CommitNoSQLite(); });
  ForEachConnector(*this, [](TDBFTransactions& t) { t.Commit(); });
  TQlTransaction::Commit();
}

void TDBFDirectTransaction::Rollback() {
  CheckActive();
  // Tables go first, then the connection-wide transaction, the same order as in StartTransaction
  // and Commit.
  ForEachTable(*this, [](TDBFData& d) { d.RollbackNoSQLite(); });
  ForEachConnector(*this, [](TDBFTransactions& t) { t.Rollback(); });
  TQlTransaction::Rollback();
}

}  // namespace xb
