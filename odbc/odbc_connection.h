#pragma once

// TODBCConnection: the framework's connection over an ODBC driver, through the driver manager
// loaded at run time (TODBCAPI). Connect opens an environment and a connection handle and
// connects with GetConnectionString (or the text passed to Connect when it is not empty).
// Driver errors are raised as EODBCError with the driver's diagnostics unchanged.
//
// Properties: 4 connection time-out (login time-out, seconds), 1009 column-wise binding.
// One thread at a time; commands and record sets must be destroyed before the connection.

#include <memory>
#include <string>

#include "contract/ql_connection.h"
#include "odbc/odbc_api.h"

namespace xb {

class TODBCConnection : public TQlConnection {
 public:
  TODBCConnection();
  ~TODBCConnection() override;

  TClassRef<TQlCommand> GetCommandClass() const override;
  TClassRef<TQlRecordSet> GetRecordSetClass() const override;
  TClassRef<TQlTransaction> GetTransactionClass() const override;
  TClassRef<TQlMetaData> GetMetaDataClass() const override;

  void Connect(const std::string& connect_string) override;
  void Disconnect() override;
  // From the driver (SQLGetInfo): the DBMS version, its name and version, the driver version.
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;

  // The base copy, then the connection string, client library and time-out of an ODBC source.
  void Assign(const TQlConnection& source) override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;

  // The text Connect passes to the driver when it is given none. The base: the text set with
  // SetConnectionString.
  virtual std::string GetConnectionString();
  void SetConnectionString(const std::string& value) { connection_string_ = value; }
  // The driver manager's library. Default: libodbc.so.2. Takes effect at the next connect.
  void SetClientLibrary(const std::string& value) { client_library_ = value; }
  const std::string& ClientLibrary() const { return client_library_; }

  // While connected: the loaded driver manager and the connection handle.
  TODBCAPI& API() const;
  odbc::SQLHANDLE Handle() const { return dbc_; }
  // Transactions: auto-commit off starts one; EndTransaction ends it.
  void SetAutoCommit(bool value);
  void EndTransaction(bool commit);

 private:
  void FreeHandles();
  std::string Info(odbc::SQLUSMALLINT info_type);

  std::unique_ptr<TODBCAPI> api_;  // owned; loaded at connect
  odbc::SQLHANDLE env_ = nullptr;  // environment handle; owned
  odbc::SQLHANDLE dbc_ = nullptr;  // connection handle; owned
  std::string connection_string_;  // GetConnectionString's base answer
  std::string client_library_ = "libodbc.so.2";
  int connection_timeout_ = 15;       // login time-out (4)
  bool column_wise_binding_ = false;  // (1009) kept for the option list
};

}  // namespace xb
