/*
 * Owns the driver manager object, the environment handle and the connection handle of one ODBC
 * connection. Connect creates them in that order and FreeHandles releases them in reverse, both
 * after a failed connect and on Disconnect. Commands and transactions reach the driver through
 * API(), which raises while no connection handle exists. Timeout, library name and connection
 * string are plain settings that Connect reads when it opens.
 */
#include "odbc/odbc_connection.h"

#include "contract/data_types.h"
#include "contract/errors.h"
#include "odbc/odbc_command.h"
#include "odbc/odbc_meta_data.h"
#include "odbc/odbc_record_set.h"
#include "odbc/odbc_transaction.h"

namespace xb {

TODBCConnection::TODBCConnection() = default;

// Also runs for a connection that was never opened: null handles are skipped. The qualified call
// names this class's version, as virtual dispatch no longer reaches derived classes here.
TODBCConnection::~TODBCConnection() {
  try {
    TODBCConnection::Disconnect();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

// This getter and the three after it name the ODBC class behind each general type, so code holding
// a TQlConnection can create matching objects without knowing the driver.
TClassRef<TQlCommand> TODBCConnection::GetCommandClass() const {
  return MakeClassRef<TODBCCommand, TQlCommand>("TODBCCommand");
}

TClassRef<TQlRecordSet> TODBCConnection::GetRecordSetClass() const {
  return MakeClassRef<TODBCRecordSet, TQlRecordSet>("TODBCRecordSet");
}

TClassRef<TQlTransaction> TODBCConnection::GetTransactionClass() const {
  return MakeClassRef<TODBCTransaction, TQlTransaction>("TODBCTransaction");
}

TClassRef<TQlMetaData> TODBCConnection::GetMetaDataClass() const {
  return MakeClassRef<TODBCMetaData, TQlMetaData>("TODBCMetaData");
}

std::string TODBCConnection::GetConnectionString() {
  return connection_string_;
}

TODBCAPI& TODBCConnection::API() const {
  if (!api_ || dbc_ == nullptr)
    throw EDatabaseError("Connection is not active");
  return *api_;
}

void TODBCConnection::Connect(const std::string& connect_string) {
  if (GetConnected())
    return;
  // An empty argument means the stored connection string.
  const std::string text = connect_string.empty() ? GetConnectionString() : connect_string;
  // Stands before the try block: if the library cannot be loaded, api_ stays empty and there are
  // no handles to free.
  api_ = std::make_unique<TODBCAPI>(client_library_);
  try {
    TODBCAPI& api = *api_;
    api.Check(api.SQLAllocHandle(odbc::kHandleEnv, nullptr, &env_), odbc::kHandleEnv, env_);
    // The version must be declared before a connection handle can be allocated. The number 3
    // itself travels in the pointer argument; it is not an address.
    api.Check(api.SQLSetEnvAttr(env_, odbc::kAttrOdbcVersion,
                                reinterpret_cast<odbc::SQLPOINTER>(odbc::SQLLEN{3}), 0),
              odbc::kHandleEnv, env_);
    api.Check(api.SQLAllocHandle(odbc::kHandleDbc, env_, &dbc_), odbc::kHandleEnv, env_);
    // Has to precede SQLDriverConnect to affect the login. The result is ignored, so a driver
    // without this attribute can still connect.
    api.SQLSetConnectAttr(
        dbc_, odbc::kAttrLoginTimeout,
        reinterpret_cast<odbc::SQLPOINTER>(static_cast<odbc::SQLLEN>(connection_timeout_)), 0);
    // The entry point takes a non-const pointer, hence the local copy.
    std::string in = text;
    odbc::SQLCHAR out[1024];
    odbc::SQLSMALLINT out_length = 0;
    api.Check(api.SQLDriverConnect(dbc_, nullptr, reinterpret_cast<odbc::SQLCHAR*>(in.data()),
                                   static_cast<odbc::SQLSMALLINT>(in.size()), out, sizeof out,
                                   &out_length, odbc::kDriverNoPrompt),
              odbc::kHandleDbc, dbc_);
  } catch (...) {
    // Check has already copied the diagnostics into the exception, so the handles they came from
    // can go.
    FreeHandles();
    throw;
  }
  // The base class learns of the connection only after the driver has accepted it.
  TQlConnection::Connect(text);
}

// The connection handle goes before the environment it was allocated from, and the library object
// last because both calls run through it. Null handles are skipped, so a half-finished Connect is
// cleaned up too.
void TODBCConnection::FreeHandles() {
  if (api_) {
    if (dbc_ != nullptr)
      api_->SQLFreeHandle(odbc::kHandleDbc, dbc_);
    if (env_ != nullptr)
      api_->SQLFreeHandle(odbc::kHandleEnv, env_);
  }
  dbc_ = nullptr;
  env_ = nullptr;
  api_.reset();
}

void TODBCConnection::Disconnect() {
  // A connected handle cannot be freed, so the disconnect comes first. Its result is not checked,
  // and the cleanup goes on regardless.
  if (dbc_ != nullptr && api_)
    api_->SQLDisconnect(dbc_);
  FreeHandles();
  TQlConnection::Disconnect();
}

// Meant for info types that return text, since the buffer is read as a string. Gives an empty
// string when not connected or when the driver refuses the request.
std::string TODBCConnection::Info(odbc::SQLUSMALLINT info_type) {
  if (!GetConnected() || dbc_ == nullptr)
    return std::string();
  char buffer[256] = {};
  odbc::SQLSMALLINT length = 0;
  const odbc::SQLRETURN rc = api_->SQLGetInfo(dbc_, info_type, buffer, sizeof buffer, &length);
  if (rc != odbc::kSuccess && rc != odbc::kSuccessWithInfo)
    return std::string();
  return std::string(buffer);
}

std::string TODBCConnection::GetServerVersion() {
  return Info(odbc::kInfoDbmsVer);
}

std::string TODBCConnection::GetServerVersionFull() {
  const std::string name = Info(odbc::kInfoDbmsName);
  const std::string version = Info(odbc::kInfoDbmsVer);
  // Without a name the version stands alone, with no leading space.
  return name.empty() ? version : name + " " + version;
}

std::string TODBCConnection::GetClientVersion() {
  // Reports the version of the ODBC driver, not of the driver manager library named by
  // client_library_.
  return Info(odbc::kInfoDriverVer);
}

void TODBCConnection::SetAutoCommit(bool value) {
  TODBCAPI& api = API();
  // As with the ODBC version, the value itself is passed in the pointer argument.
  api.Check(api.SQLSetConnectAttr(dbc_, odbc::kAttrAutoCommit,
                                  reinterpret_cast<odbc::SQLPOINTER>(value ? odbc::kAutoCommitOn
                                                                           : odbc::kAutoCommitOff),
                                  0),
            odbc::kHandleDbc, dbc_);
}

void TODBCConnection::EndTransaction(bool commit) {
  TODBCAPI& api = API();
  // Given the connection handle, SQLEndTran ends the work of all statements on this connection.
  api.Check(api.SQLEndTran(odbc::kHandleDbc, dbc_, commit ? odbc::kCommit : odbc::kRollback),
            odbc::kHandleDbc, dbc_);
}

// Copies settings but no handles, so each connection frees just what it opened. A source of
// another class contributes only its base part.
void TODBCConnection::Assign(const TQlConnection& source) {
  TQlConnection::Assign(source);
  if (const auto* odbc = dynamic_cast<const TODBCConnection*>(&source)) {
    connection_string_ = odbc->connection_string_;
    client_library_ = odbc->client_library_;
    connection_timeout_ = odbc->connection_timeout_;
    column_wise_binding_ = odbc->column_wise_binding_;
  }
}

bool TODBCConnection::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prConnectionTimeout:
      // Connect passes this to the driver, so a change on an open connection waits for the next
      // Connect.
      connection_timeout_ = value.AsInteger();
      return true;
    case prColumnWiseBinding:
      column_wise_binding_ = value.AsBoolean();
      return true;
    default:
      return TQlConnection::SetProp(prop, value);
  }
}

bool TODBCConnection::GetProp(int prop, Variant& value) const {
  switch (prop) {
    case prConnectionTimeout:
      value = Variant(connection_timeout_);
      return true;
    case prColumnWiseBinding:
      value = Variant(column_wise_binding_);
      return true;
    default:
      return TQlConnection::GetProp(prop, value);
  }
}

}  // namespace xb
