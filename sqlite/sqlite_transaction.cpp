/*
 * Turns transaction calls into SQL text sent through the first connection in the list.
 * StartTransaction sets the active state that the other operations check first, and Commit or
 * Rollback clears it. Savepoint calls leave that state alone.
 */
#include "sqlite/sqlite_transaction.h"

#include "contract/errors.h"
#include "sqlite/messages.h"
#include "sqlite/sqlite_connection.h"

namespace xb {

TSQLiteConnection& TSQLiteTransaction::FirstConnection() const {
  if (ConnectionsCount() == 0)
    throw Exception(sqlite_msg::kNoConnections);
  // The cast gives null for a connection of another class, which then raises the same error as a
  // disconnected one.
  auto* connection = dynamic_cast<TSQLiteConnection*>(GetConnection(0));
  if (connection == nullptr || !connection->GetConnected()) {
    throw Exception(sqlite_msg::kConnectionNotActive);
  }
  return *connection;
}

void TSQLiteTransaction::StartTransaction() {
  TSQLiteConnection& connection = FirstConnection();
  std::string sql = "BEGIN ";
  switch (IsolationLevel()) {
    case ilReadCommitted:
    case ilReadUnCommitted:
    case ilRepeatableRead:
      sql += "DEFERRED";
      break;
    // IMMEDIATE takes SQLite's write lock at BEGIN; DEFERRED waits until a statement needs a lock.
    case ilIsolated:
    case ilSnapshot:
      sql += "IMMEDIATE";
      break;
    default:
      throw Exception(sqlite_msg::kUnsupportedIsolation);
  }
  connection.ExecCommand(sql);
  SetActive(true);
  native_transaction_ = true;
}

void TSQLiteTransaction::Commit() {
  CheckActive();
  if (native_transaction_)
    FirstConnection().ExecCommand("COMMIT");
  // Reached only if COMMIT did not throw; otherwise both flags stay set and Rollback can still be
  // called.
  native_transaction_ = false;
  SetActive(false);
}

void TSQLiteTransaction::Rollback() {
  CheckActive();
  if (native_transaction_)
    FirstConnection().ExecCommand("ROLLBACK");
  native_transaction_ = false;
  SetActive(false);
}

void TSQLiteTransaction::Savepoint(const std::string& name) {
  CheckActive();
  FirstConnection().ExecCommand("SAVEPOINT " + name);
}

void TSQLiteTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActive();
  FirstConnection().ExecCommand("RELEASE SAVEPOINT " + name);
}

// SQLite keeps the named savepoint and the outer transaction open, so the active flag stays set.
void TSQLiteTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActive();
  FirstConnection().ExecCommand("ROLLBACK TO SAVEPOINT " + name);
}

}  // namespace xb
