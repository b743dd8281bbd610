/*
 * Runs one transaction over a list of ODBC connections: the driver-level step visits each
 * connection in turn, then the base class method runs.
 */
#include "odbc/odbc_transaction.h"

#include "contract/errors.h"
#include "odbc/odbc_connection.h"

namespace xb {

namespace {

TODBCConnection& OdbcConnection(TQlConnection* connection) {
  auto* c = dynamic_cast<TODBCConnection*>(connection);
  if (c == nullptr)
    throw EDatabaseError("The transaction's connection is not an ODBC connection");
  return *c;
}

}  // namespace

void TODBCTransaction::StartTransaction() {
  for (int i = 0; i < ConnectionsCount(); ++i)
    OdbcConnection(GetConnection(i)).SetAutoCommit(false);
  TQlTransaction::StartTransaction();
}

void TODBCTransaction::End(bool commit) {
  CheckActive();
  for (int i = 0; i < ConnectionsCount(); ++i) {
    TODBCConnection& c = OdbcConnection(GetConnection(i));
    // Must come before auto-commit goes back on: ODBC commits open work at that switch, so a
    // rollback would come too late.
    c.EndTransaction(commit);
    c.SetAutoCommit(true);
  }
}

void TODBCTransaction::Commit() {
  End(true);
  TQlTransaction::Commit();
}

void TODBCTransaction::Rollback() {
  End(false);
  TQlTransaction::Rollback();
}

}  // namespace xb
