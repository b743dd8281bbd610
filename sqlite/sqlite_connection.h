#pragma once

// TSQLiteConnection: one SQLite database opened through its own run-time loaded library
// binding. It applies the connection settings as pragmas, turns result codes into
// ESQLiteError and converts text between the program's 8-bit strings, UTF-16 and the UTF-8
// that SQLite stores.
//
// Lifecycle: created (nothing loaded) -> Connect (library loaded on first connect, database
// opened, pragmas applied) -> Disconnect (handle closed when this connection opened it).
// Commands and record sets created on a connection must be destroyed before it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "contract/data_types.h"
#include "contract/ql_connection.h"
#include "sqlite/sqlite3_api.h"

namespace xb {

class TSQLiteCommand;

// Setting numbers of the SQLite connection (besides prDatabase 24, prUseUnicode 90 and
// prLastInsertId 35).
inline constexpr int prClientLibrary = 1002;
inline constexpr int prEncryptionKey = 1004;
inline constexpr int prASCIIDataBase = 1005;
inline constexpr int prEnableSharedCache = 1006;
inline constexpr int prBusyTimeout = 1007;
inline constexpr int prReadUncommitted = 1008;
inline constexpr int prSQLiteReserved1010 = 1010;
inline constexpr int prDateFormat = 1011;
inline constexpr int prTimeFormat = 1012;
inline constexpr int prForeignKeys = 1013;
inline constexpr int prStaticLibrary = 1014;
inline constexpr int prForceCreateDatabase = 1015;
inline constexpr int prEncryptionAlgorithm = 1016;
inline constexpr int prNumericDates = 1018;
inline constexpr int prEnableLoadExtension = 1019;
inline constexpr int prConnectMode = 1020;

enum TSQLiteEncryptionAlgorithm {
  leTripleDES,
  leBlowfish,
  leAES128,
  leAES192,
  leAES256,
  leCast128,
  leRC4,
  leDefault,
};

// "TripleDES", ..., "Default".
const char* EncryptionAlgorithmName(TSQLiteEncryptionAlgorithm algorithm);

enum TSQLiteConnectMode { cmDefault = 0, cmReadWrite = 1, cmReadOnly = 2 };

// Value conversions for text and blobs handed to SQLite (the virtual-table cursor uses them).
class TSQLiteTypes {
 public:
  // `connection` is not owned and outlives this object.
  explicit TSQLiteTypes(class TSQLiteConnection& connection) : connection_(connection) {}

  // Dates "yyyy-mm-dd", times "hh:nn:ss", date-times and timestamps "yyyy-mm-dd hh:nn:ss"
  // (date-times with ".zzz", timestamps with "." and the millisecond fraction text, when the
  // milliseconds are not 0); other types through the Variant's text conversion.
  std::string ConvertToText(TFieldType data_type, const Variant& value) const;
  // The bytes of a byte array, a blob or (converted to 8-bit text) any other value;
  // `transient` tells whether SQLite must copy them (always true here: the bytes live in
  // the returned string). A reference to anything but a blob raises "Cannot convert type".
  std::string ConvertBlob(const Variant& value, bool& transient) const;
  // The value as UTF-16 text, encoded with the connection's EncodeString.
  std::string ConvertMemo(const Variant& value) const;

 private:
  TSQLiteConnection& connection_;  // not owned
};

// The fraction text of a timestamp: digits of `fraction`, preceded by as many '0' as the
// digit count exceeds 3 (5 -> "5", 123456 -> "000123456").
std::string TimestampFractionText(std::int64_t fraction);

class TSQLiteConnection : public TQlConnection {
 public:
  TSQLiteConnection();
  ~TSQLiteConnection() override;

  TClassRef<TQlCommand> GetCommandClass() const override;
  TClassRef<TQlRecordSet> GetRecordSetClass() const override;
  TClassRef<TQlTransaction> GetTransactionClass() const override;
  TClassRef<TQlSimpleLoader> GetLoaderClass() const override;
  TClassRef<TQlMapRules> GetMapRulesClass() const override;
  TClassRef<TQlMetaData> GetMetaDataClass() const override;

  // Opens Database (the argument is not used); a no-op when connected. On failure the
  // database handle is closed and released and the connection stays closed.
  void Connect(const std::string& connect_string) override;
  // Closes the handle when this connection opened it; a no-op when not connected.
  void Disconnect() override;
  bool Ping() override;
  void Assign(const TQlConnection& source) override;
  // Adopts the open database of another SQLite connection; Disconnect will not close it.
  void AssignConnect(TQlConnection* source) override;
  bool CheckIsValid() override { return true; }
  bool CanChangeDatabase() const override { return false; }
  // sqlite3_libversion() of the loaded library (loaded on demand).
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;

  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;

  // Runs `sql` on the connection's own command.
  void ExecCommand(const std::string& sql);
  // Raises ESQLiteError for a result other than SQLITE_OK (the extended code and SQLite's
  // message when the database has them, else the call's result and the predefined text).
  void Check(int result);
  // Offers the error to DoError; raises it, or EAbort when the hook cleared `fail`.
  [[noreturn]] virtual void ProcessError(int code, const std::string& message);

  TSQLite3API& API() { return *api_; }
  const TSQLite3API& API() const { return *api_; }
  TSQLiteTypes& GetTypes();

  // Text conversion. EncodeString gives what SQLite receives: UTF-8 for a Unicode database,
  // system code page text otherwise.
  bool IsUnicodeDatabase() const { return use_unicode_ || !ascii_database_; }
  std::string EncodeString(const std::string& s) const {
    return EncodeString(s, IsUnicodeDatabase());
  }
  std::string EncodeString(const std::string& s, bool utf8) const;
  std::string EncodeString(const std::u16string& s) const {
    return EncodeString(s, IsUnicodeDatabase());
  }
  std::string EncodeString(const std::u16string& s, bool utf8) const;
  std::string DecodeStringA(std::string_view s) const {
    return DecodeStringA(s, IsUnicodeDatabase());
  }
  std::string DecodeStringA(std::string_view s, bool utf8) const;
  std::u16string DecodeStringW(const std::string& s) const {
    return DecodeStringW(s, IsUnicodeDatabase());
  }
  std::u16string DecodeStringW(const std::string& s, bool utf8) const;

  // Settings (see the property numbers above for their SetProp ids).
  const std::string& Database() const { return database_; }
  void SetDatabase(const std::string& value) { database_ = value; }
  const std::string& ClientLibrary() const { return client_library_; }
  void SetClientLibrary(const std::string& value) { client_library_ = value; }
  bool UseUnicode() const { return use_unicode_; }
  void SetUseUnicode(bool value) { use_unicode_ = value; }
  bool ASCIIDatabase() const { return ascii_database_; }
  const std::string& EncryptionKey() const { return encryption_key_; }
  void SetEncryptionKey(const std::string& value) { encryption_key_ = value; }
  const std::string& DateFormat() const { return date_format_; }
  const std::string& TimeFormat() const { return time_format_; }
  bool NumericDates() const { return numeric_dates_; }
  int BusyTimeout() const { return busy_timeout_; }
  bool ReadUncommitted() const { return read_uncommitted_; }
  bool ForeignKeys() const { return foreign_keys_; }
  bool EnableSharedCache() const { return enable_shared_cache_; }
  void SetEnableSharedCache(bool value) { enable_shared_cache_ = value; }
  bool ForceCreateDatabase() const { return force_create_database_; }
  TSQLiteConnectMode ConnectMode() const { return connect_mode_; }
  // Bytes reserved per character of a text field: 1 with UseUnicode, else 4.
  int CharLength() const { return char_length_; }
  std::int64_t LastInsertId() const { return last_insert_id_; }
  void SetLastInsertId(std::int64_t value) { last_insert_id_ = value; }
  bool OwnsHandle() const { return owns_handle_; }

 private:
  void ApplyBusyTimeout();
  void ApplyReadUncommitted();
  void ApplyForeignKeys();

  std::unique_ptr<TSQLiteCommand> internal_command_;  // owned; created on first use
  std::unique_ptr<TSQLiteTypes> types_;               // owned; created on first use
  std::string database_;                              // file name or ":memory:"
  std::string client_library_;                        // library handed to the API
  bool use_unicode_ = false;                          // string fields are UTF-16
  bool ascii_database_ = false;                       // stored text is not UTF-8
  int char_length_ = 4;                               // set at connect
  std::string encryption_key_;                        // empty: not encrypted
  std::string date_format_;                           // text dates; empty: default
  std::string time_format_;                           // text times; empty: default
  bool numeric_dates_ = true;                         // numbers as dates
  bool enable_shared_cache_ = false;                  // shared instead of private cache
  bool enable_load_extension_ = false;                // allow extension loading
  int busy_timeout_ = 0;                              // milliseconds
  bool read_uncommitted_ = false;                     // read_uncommitted pragma
  std::int64_t last_insert_id_ = 0;                   // rowid of the last insert
  bool foreign_keys_ = true;                          // foreign_keys pragma
  bool force_create_database_ = false;                // create a missing file
  TSQLiteEncryptionAlgorithm encryption_algorithm_ = leTripleDES;
  TSQLiteConnectMode connect_mode_ = cmDefault;  // open flags
  bool owns_handle_ = true;                      // Disconnect closes the handle
  std::unique_ptr<TSQLite3API> api_;             // owned library binding
};

}  // namespace xb
