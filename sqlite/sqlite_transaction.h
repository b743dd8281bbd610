#pragma once

// TSQLiteTransaction: transactions and savepoints of an SQLite connection, run as plain
// statements on the first connection of the list.

#include <string>

#include "contract/ql_transaction.h"

namespace xb {

class TSQLiteConnection;

class TSQLiteTransaction : public TQlTransaction {
 public:
  // BEGIN DEFERRED (read committed, read uncommitted, repeatable read) or BEGIN IMMEDIATE
  // (isolated, snapshot); ilCustom raises "Unsupported transaction isolation level" before
  // any statement is sent.
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  // The name is inserted as given, not quoted. Each requires an active transaction.
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

 private:
  TSQLiteConnection& FirstConnection() const;

  bool native_transaction_ = false;  // BEGIN was sent by StartTransaction
};

}  // namespace xb
