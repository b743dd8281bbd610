#include "engine/dbf_transactions.h"

#include <algorithm>

namespace xb {

void TDBFTransactions::Forget(TDBFLockHolder* holder) {
  std::erase(holders_, holder);
}

void TDBFTransactions::DropClosedLevels() {
  const int open = journal_.Level();
  if (open == 0) {
    // The transaction is over: its tables are free for other programs again.
    std::vector<TDBFLockHolder*> holders;
    holders.swap(holders_);
    for (TDBFLockHolder* h : holders)
      h->ReleaseWriteLock();
  }
  if (api_level_ > open)
    api_level_ = 0;
  if (sqlite_level_ > open)
    sqlite_level_ = 0;
  for (auto it = savepoints_.begin(); it != savepoints_.end();) {
    if (it->second > open)
      it = savepoints_.erase(it);
    else
      ++it;
  }
}

void TDBFTransactions::RollbackLevel(int level) {
  journal_.RollbackTo(level);
  DropClosedLevels();
  // Also when no byte changed: a write that failed may have left the tables' own idea of
  // their files (a record count, a free-block pointer) ahead of the files.
  reread_();
}

void TDBFTransactions::ReleaseLevel(int level) {
  try {
    journal_.Release(level);
  } catch (...) {
    RollbackLevel(level);
    throw;
  }
  DropClosedLevels();
}

void TDBFTransactions::SQLiteBegin() {
  if (sqlite_level_ == 0)
    sqlite_level_ = journal_.Begin();
}

void TDBFTransactions::SQLiteCommit() {
  if (sqlite_level_ == 0)
    return;
  ReleaseLevel(sqlite_level_);
}

void TDBFTransactions::SQLiteRollback() {
  if (sqlite_level_ == 0)
    return;
  RollbackLevel(sqlite_level_);
}

void TDBFTransactions::SQLiteSavepoint(int savepoint) {
  SQLiteBegin();
  if (savepoints_.count(savepoint) == 0)
    savepoints_[savepoint] = journal_.Begin();
}

void TDBFTransactions::SQLiteRelease(int savepoint) {
  // Releasing savepoint N releases every savepoint from N up.
  auto it = savepoints_.lower_bound(savepoint);
  if (it == savepoints_.end())
    return;
  ReleaseLevel(it->second);
}

void TDBFTransactions::SQLiteRollbackTo(int savepoint) {
  // The oldest level at or above the savepoint holds every change made since it began (a
  // savepoint opened before the first change of the transaction has no level of its own).
  auto it = savepoints_.lower_bound(savepoint);
  if (it != savepoints_.end()) {
    RollbackLevel(it->second);
    // ROLLBACK TO keeps the savepoint open.
    savepoints_[savepoint] = journal_.Begin();
    return;
  }
  // No table was in the transaction when the savepoint began: every change of SQLite's
  // transaction came after it. The transaction itself goes on.
  if (sqlite_level_ == 0)
    return;
  RollbackLevel(sqlite_level_);
  sqlite_level_ = journal_.Begin();
}

void TDBFTransactions::RollbackEverything() {
  if (journal_.Level() > 0)
    RollbackLevel(1);
}

void TDBFTransactions::Start() {
  if (api_level_ == 0)
    api_level_ = journal_.Begin();
}

void TDBFTransactions::Commit() {
  if (api_level_ == 0)
    return;
  ReleaseLevel(api_level_);
}

void TDBFTransactions::Rollback() {
  if (api_level_ == 0)
    return;
  RollbackLevel(api_level_);
}

}  // namespace xb
