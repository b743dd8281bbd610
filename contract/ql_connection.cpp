/*
 * Supplies the defaults that provider connections build on: empty class factories, properties that
 * answer false, and connect steps that only set flags. The internal transaction is made on first
 * use from the class GetTransactionClass returns at that moment, and is replaced once that class
 * has another name.
 */
#include "contract/ql_connection.h"

#include "contract/ql_command.h"
#include "contract/ql_loader.h"
#include "contract/ql_record_set.h"
#include "contract/ql_transaction.h"

namespace xb {

TQlConnection::TQlConnection() = default;

TQlConnection::~TQlConnection() = default;

TClassRef<TQlCommand> TQlConnection::GetCommandClass() const {
  return {};
}
TClassRef<TQlRecordSet> TQlConnection::GetRecordSetClass() const {
  return {};
}
TClassRef<TQlTransaction> TQlConnection::GetTransactionClass() const {
  return {};
}
TClassRef<TQlSimpleLoader> TQlConnection::GetLoaderClass() const {
  return {};
}
TClassRef<TQlMetaData> TQlConnection::GetMetaDataClass() const {
  return {};
}
TClassRef<TQlMapRules> TQlConnection::GetMapRulesClass() const {
  return {};
}

void TQlConnection::Connect(const std::string& /*connect_string*/) {
  connected_ = true;
  native_connection_ = true;
}

void TQlConnection::Disconnect() {
  connected_ = false;
}

// Connected state and the internal transaction are not copied; they stay with each object.
void TQlConnection::Assign(const TQlConnection& source) {
  if (&source == this)
    return;
  username_ = source.username_;
  password_ = source.password_;
  enable_bcd_ = source.enable_bcd_;
  enable_fmtbcd_ = source.enable_fmtbcd_;
  on_error_ = source.on_error_;
}

void TQlConnection::AssignConnect(TQlConnection* /*source*/) {}

bool TQlConnection::SetProp(int /*prop*/, const Variant& /*value*/) {
  return false;
}

bool TQlConnection::GetProp(int /*prop*/, Variant& /*value*/) const {
  return false;
}

TQlTransaction* TQlConnection::GetInternalTransaction() {
  TClassRef<TQlTransaction> cls = GetTransactionClass();
  // Classes are compared by name. An active transaction blocks the exchange, because resetting it
  // here would discard work that was neither committed nor rolled back.
  if (internal_transaction_ && internal_transaction_class_ != cls.Name()) {
    if (internal_transaction_->GetActive()) {
      throw EDatabaseError("Internal transaction is active");
    }
    internal_transaction_.reset();
  }
  // With an empty class reference nothing is created, and the caller gets nullptr.
  if (!internal_transaction_ && cls) {
    internal_transaction_ = cls.Create();
    internal_transaction_class_ = std::string(cls.Name());
    internal_transaction_->AddConnection(this);
  }
  return internal_transaction_.get();
}

void TQlConnection::DoError(const Exception& error, bool& fail) {
  if (on_error_)
    on_error_(error, fail);
}

}  // namespace xb
