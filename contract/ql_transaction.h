#pragma once

// TQlTransaction: the framework's transaction base. It holds the connections the
// transaction spans (not owned: each must outlive the transaction or be removed first),
// the isolation level and the active flag. Providers override the three operations; the
// savepoint operations are for providers that support them.

#include <vector>

#include "contract/variant.h"

namespace xb {

class TQlConnection;

enum TQlIsolationLevel {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom,
};

class TQlTransaction {
 public:
  TQlTransaction();
  virtual ~TQlTransaction();
  TQlTransaction(const TQlTransaction&) = delete;
  TQlTransaction& operator=(const TQlTransaction&) = delete;

  // The base operations only switch the active flag; Commit and Rollback first require an
  // active transaction (EDatabaseError "Transaction is not active").
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // The base raises EDatabaseError "Savepoints are not supported".
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);

  bool GetActive() const { return active_; }

  // Adding a connection twice keeps one entry; removing an absent one does nothing.
  void AddConnection(TQlConnection* connection);
  void RemoveConnection(TQlConnection* connection);
  int ConnectionsCount() const { return static_cast<int>(connections_.size()); }
  // Requires 0 <= index < ConnectionsCount().
  TQlConnection* GetConnection(int index) const;

  TQlIsolationLevel IsolationLevel() const { return isolation_level_; }
  void SetIsolationLevel(TQlIsolationLevel value) { isolation_level_ = value; }

  // Numbered properties; the base knows none and answers false.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value) const;

 protected:
  void SetActive(bool value) { active_ = value; }
  // Raises EDatabaseError "Transaction is not active" unless active.
  void CheckActive() const;

 private:
  std::vector<TQlConnection*> connections_;              // not owned
  TQlIsolationLevel isolation_level_ = ilReadCommitted;  // level asked of the server
  bool active_ = false;                                  // between start and commit/rollback
};

}  // namespace xb
