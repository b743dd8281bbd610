#pragma once

// TODBCTransaction: a transaction of the connections in its list, each one a TODBCConnection:
// starting turns auto-commit off, Commit and Rollback end the driver's transaction with
// SQLEndTran and turn auto-commit back on.

#include "contract/ql_transaction.h"

namespace xb {

class TODBCTransaction : public TQlTransaction {
 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

 private:
  void End(bool commit);
};

}  // namespace xb
