#pragma once

// The one transaction mechanism of a direct connection. SQLite's transactions (each write
// statement, BEGIN ... COMMIT / ROLLBACK, savepoints) and the framework's direct
// transaction all open levels of the connection's journal (contract/journal_file_system.h),
// which keeps the before-images of every byte the tables, memos and indexes get. A failed
// statement or a rollback restores them exactly and then has every table read its files
// again.
//
// The callbacks arrive once per table (SQLite calls each virtual table, the framework
// transaction walks every table), so every operation is idempotent per level.
//
// Single-threaded: the connection's thread.

#include <functional>
#include <map>
#include <vector>

#include "contract/journal_file_system.h"

namespace xb {

// A table that holds its write lock until the transaction ends.
class TDBFLockHolder {
 public:
  virtual void ReleaseWriteLock() = 0;

 protected:
  ~TDBFLockHolder() = default;
};

class TDBFTransactions {
 public:
  // `journal` is not owned and outlives this object. `reread` makes every table of the
  // connection forget what it read from its files (called after bytes were restored).
  TDBFTransactions(TJournalFileSystem& journal, std::function<void()> reread)
      : journal_(journal), reread_(std::move(reread)) {}

  // SQLite's transaction: xBegin, xCommit, xRollback.
  void SQLiteBegin();
  // xSync: writes the bytes the journal holds back, so that xCommit cannot fail.
  void SQLiteSync() { journal_.Flush(); }
  void SQLiteCommit();
  void SQLiteRollback();
  // SQLite's savepoints (and statement savepoints inside a transaction): xSavepoint,
  // xRelease, xRollbackTo with SQLite's savepoint number.
  void SQLiteSavepoint(int savepoint);
  void SQLiteRelease(int savepoint);
  void SQLiteRollbackTo(int savepoint);

  // The framework's direct transaction (TDBFDirectTransaction).
  void Start();
  void Commit();
  void Rollback();
  bool Started() const { return api_level_ > 0; }

  // Undoes every change not committed yet (the connection closes with a transaction open).
  void RollbackEverything();

  // Whether a transaction (of SQLite or the framework) is open.
  bool Active() const { return journal_.Level() > 0; }
  // `holder` took its write lock inside the open transaction: it is released when the
  // transaction ends. Forget drops a holder that goes away first.
  void AddLockHolder(TDBFLockHolder* holder) { holders_.push_back(holder); }
  void Forget(TDBFLockHolder* holder);

 private:
  // Restores everything since journal level `level`, closing it, and has the tables
  // read their files again.
  void RollbackLevel(int level);
  // Releases journal level `level`; when the held bytes cannot be written, rolls it back
  // and raises: a commit either lands whole or not at all.
  void ReleaseLevel(int level);
  // Forgets the recorded levels that no longer exist in the journal.
  void DropClosedLevels();

  TJournalFileSystem& journal_;           // not owned
  std::function<void()> reread_;          // tells the tables to read their files again
  int api_level_ = 0;                     // journal level of the direct transaction; 0 none
  int sqlite_level_ = 0;                  // journal level of SQLite's transaction; 0 none
  std::map<int, int> savepoints_;         // SQLite savepoint number -> journal level
  std::vector<TDBFLockHolder*> holders_;  // tables locked for the open transaction
};

}  // namespace xb
