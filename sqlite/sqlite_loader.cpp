/*
 * Loads rows through a SQLite command and can wrap them in the connection's internal transaction.
 * Preparing opens the transaction, loading rows commits and reopens it at each interval, and
 * finishing commits what is still open.
 */
#include "sqlite/sqlite_loader.h"

#include "contract/errors.h"
#include "contract/ql_connection.h"
#include "contract/ql_transaction.h"
#include "sqlite/sqlite_command.h"

namespace xb {

bool TSQLiteLoader::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prUseTransactions:
      use_transactions_ = value.AsBoolean();
      return true;
    case prCommitInterval:
      commit_interval_ = value.AsInteger();
      return true;
    default:
      return TQlSimpleLoader::SetProp(prop, value);
  }
}

bool TSQLiteLoader::GetProp(int prop, Variant& value) const {
  switch (prop) {
    case prUseTransactions:
      value = Variant(use_transactions_);
      return true;
    case prCommitInterval:
      value = Variant(commit_interval_);
      return true;
    default:
      return TQlSimpleLoader::GetProp(prop, value);
  }
}

std::unique_ptr<TQlCommand> TSQLiteLoader::CreateCommand() {
  return std::make_unique<TSQLiteCommand>();
}

void TSQLiteLoader::Restart() {
  TQlTransaction* transaction = GetConnection()->GetInternalTransaction();
  if (transaction == nullptr)
    throw EDatabaseError("The connection has no transaction class");
  // A transaction that is already active is committed first, including one the loader did not
  // start itself.
  if (transaction->GetActive())
    transaction->Commit();
  transaction->StartTransaction();
}

void TSQLiteLoader::DoPrepare() {
  TQlSimpleLoader::DoPrepare();
  // Copied once here, so changing the setting during a load does not affect the running one.
  transactional_ = use_transactions_;
  if (transactional_)
    Restart();
}

void TSQLiteLoader::DoLoadRow() {
  TQlSimpleLoader::DoLoadRow();
  // An interval of 0 (or below) leaves the one transaction to Finish.
  if (transactional_ && commit_interval_ > 0 && LoadedRows() % commit_interval_ == 0)
    Restart();
}

void TSQLiteLoader::Finish() {
  if (transactional_ && GetConnection() != nullptr) {
    TQlTransaction* transaction = GetConnection()->GetInternalTransaction();
    // Skipped when the transaction has already ended elsewhere.
    if (transaction != nullptr && transaction->GetActive())
      transaction->Commit();
  }
  transactional_ = false;
  TQlSimpleLoader::Finish();
}

}  // namespace xb
