#pragma once

// TQlConnection: the framework's connection base that every provider connection extends
// (the SQLite connection, the virtual connection over it, the DBF connection). It keeps the
// connected state, the login, the error hook and the internal transaction, and hands out the
// provider's classes through class factories. Settings travel as numbered properties.
//
// A connection and everything created from it is used by one thread at a time.

#include <functional>
#include <memory>
#include <string>

#include "contract/class_ref.h"
#include "contract/errors.h"
#include "contract/variant.h"

namespace xb {

class TQlCommand;
class TQlRecordSet;
class TQlTransaction;
class TQlSimpleLoader;
class TQlMetaData;
class TQlMapRules;

class TQlConnection {
 public:
  // Called with an error before it is raised; setting `fail` to false turns the error into a
  // silent EAbort.
  using TErrorHook = std::function<void(const Exception& error, bool& fail)>;

  TQlConnection();
  virtual ~TQlConnection();
  TQlConnection(const TQlConnection&) = delete;
  TQlConnection& operator=(const TQlConnection&) = delete;

  // Class factories; the base answers an empty reference for each.
  virtual TClassRef<TQlCommand> GetCommandClass() const;
  virtual TClassRef<TQlRecordSet> GetRecordSetClass() const;
  virtual TClassRef<TQlTransaction> GetTransactionClass() const;
  virtual TClassRef<TQlSimpleLoader> GetLoaderClass() const;
  virtual TClassRef<TQlMetaData> GetMetaDataClass() const;
  virtual TClassRef<TQlMapRules> GetMapRulesClass() const;

  // The base steps: Connect marks the connection connected and native (call it last from an
  // override); Disconnect clears the connected flag.
  virtual void Connect(const std::string& connect_string);
  virtual void Disconnect();
  bool GetConnected() const { return connected_; }
  bool GetNativeConnection() const { return native_connection_; }

  virtual bool Ping() { return connected_; }
  virtual bool CheckIsValid() { return connected_; }
  virtual bool CanChangeDatabase() const { return false; }
  virtual std::string GetServerVersion() { return std::string(); }
  virtual std::string GetServerVersionFull() { return GetServerVersion(); }
  virtual std::string GetClientVersion() { return std::string(); }

  // Copies the settings of `source` (the base: login, BCD options, error hook).
  virtual void Assign(const TQlConnection& source);
  // Adopts the open session of `source` (nullptr: none). The base does nothing.
  virtual void AssignConnect(TQlConnection* source);

  // Numbered properties. Return true when the number was known. The base knows none and
  // answers false, leaving `value` unchanged in GetProp.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value) const;

  // The transaction the connection uses for its own work, created on first use from
  // GetTransactionClass with this connection in its list. When the factory's class changed
  // since (a provider switching modes), the old one must be inactive and is replaced.
  // Returns nullptr when the provider has no transaction class. Owned by the connection.
  virtual TQlTransaction* GetInternalTransaction();

  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& value) { username_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }

  // Whether NUMERIC-like columns are fetched as BCD (19) or formatted BCD (20) values.
  bool EnableBCD() const { return enable_bcd_; }
  void SetEnableBCD(bool value) { enable_bcd_ = value; }
  bool EnableFMTBCD() const { return enable_fmtbcd_; }
  void SetEnableFMTBCD(bool value) { enable_fmtbcd_ = value; }

  void SetOnError(TErrorHook hook) { on_error_ = std::move(hook); }
  // Offers `error` to the hook; without a hook `fail` stays as passed.
  virtual void DoError(const Exception& error, bool& fail);

 protected:
  void SetConnected(bool value) { connected_ = value; }
  void SetNativeConnection(bool value) { native_connection_ = value; }

 private:
  bool connected_ = false;          // a session is open
  bool native_connection_ = false;  // the session was opened by this object itself
  std::string username_;            // login name (drivers that need one)
  std::string password_;            // login password
  bool enable_bcd_ = false;         // NUMERIC columns as BCD
  bool enable_fmtbcd_ = false;      // NUMERIC columns as formatted BCD
  TErrorHook on_error_;             // DoError's hook; may be empty
  std::unique_ptr<TQlTransaction> internal_transaction_;  // owned; created on first use
  std::string internal_transaction_class_;                // class name it was made from
};

}  // namespace xb
