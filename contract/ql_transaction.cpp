/*
 * Tracks whether a transaction is running and which connections belong to it, without calling into
 * the connections. StartTransaction sets the flag that Commit and Rollback check through
 * CheckActive and then clear, so a second Commit in a row throws, while a second start is
 * accepted. The connection list does not depend on the flag and can change in either state.
 */
#include "contract/ql_transaction.h"

#include <algorithm>

#include "contract/assert.h"
#include "contract/errors.h"

namespace xb {

TQlTransaction::TQlTransaction() = default;

TQlTransaction::~TQlTransaction() = default;

void TQlTransaction::StartTransaction() {
  active_ = true;
}

void TQlTransaction::Commit() {
  CheckActive();
  active_ = false;
}

void TQlTransaction::Rollback() {
  CheckActive();
  active_ = false;
}

void TQlTransaction::Savepoint(const std::string& /*name*/) {
  throw EDatabaseError("Savepoints are not supported");
}

void TQlTransaction::ReleaseSavepoint(const std::string& /*name*/) {
  throw EDatabaseError("Savepoints are not supported");
}

void TQlTransaction::RollbackToSavepoint(const std::string& /*name*/) {
  throw EDatabaseError("Savepoints are not supported");
}

void TQlTransaction::AddConnection(TQlConnection* connection) {
  XB_ASSERT(connection != nullptr);
  if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) {
    connections_.push_back(connection);
  }
}

void TQlTransaction::RemoveConnection(TQlConnection* connection) {
  // The kept pointers move forward in their old order, so indexes above a removed connection drop
  // by one.
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

TQlConnection* TQlTransaction::GetConnection(int index) const {
  // Checked while still signed: the cast below would turn -1 into a huge index.
  XB_ASSERT(index >= 0 && index < ConnectionsCount());
  return connections_[static_cast<std::size_t>(index)];
}

bool TQlTransaction::SetProp(int /*prop*/, const Variant& /*value*/) {
  return false;
}

bool TQlTransaction::GetProp(int /*prop*/, Variant& /*value*/) const {
  return false;
}

void TQlTransaction::CheckActive() const {
  if (!active_)
    throw EDatabaseError("Transaction is not active");
}

}  // namespace xb
