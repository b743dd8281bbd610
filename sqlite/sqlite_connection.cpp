#include "sqlite/sqlite_connection.h"

#include "contract/codepage.h"
#include "contract/errors.h"
#include "sqlite/messages.h"
#include "sqlite/sqlite_command.h"
#include "sqlite/sqlite_loader.h"
#include "sqlite/sqlite_map_rules.h"
#include "sqlite/sqlite_meta_data.h"
#include "sqlite/sqlite_record_set.h"
#include "sqlite/sqlite_transaction.h"

namespace xb {

const char* EncryptionAlgorithmName(TSQLiteEncryptionAlgorithm algorithm) {
  // The order must match TSQLiteEncryptionAlgorithm, because the enum value is the index: leAES128
  // is 2 and gives "AES128". A new algorithm needs an entry here and a larger bound in the range
  // test below, else it reads as "Default".
  static constexpr const char* kNames[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                           "AES256",    "Cast128",  "RC4",    "Default"};
  const int index = static_cast<int>(algorithm);
  return index >= 0 && index < 8 ? kNames[index] : "Default";
}

std::string TimestampFractionText(std::int64_t fraction) {
  std::string digits = std::to_string(fraction < 0 ? -fraction : fraction);
  if (digits.size() > 3)
    digits.insert(0, digits.size() - 3, '0');
  return digits;
}

// The field type, not the type held by the Variant, picks the format, so the same date-time value
// gives only its date part for ftDate and only its time part for ftTime.
std::string TSQLiteTypes::ConvertToText(TFieldType data_type, const Variant& value) const {
  switch (data_type) {
    case ftDate:
      return DateToStr(value.AsDateTime());
    case ftTime:
      return TimeToStr(value.AsDateTime());
    case ftDateTime:
    case ftSQLTimeStamp: {
      const TDateTime dt = value.AsDateTime();
      int h, n, s, ms;
      DecodeTime(dt, h, n, s, ms);
      std::string text = DateToStr(dt) + " " + TimeToStr(dt);
      // Whole seconds carry no fraction, so both types then give the same 19 characters,
      // "yyyy-mm-dd hh:nn:ss".
      if (ms == 0)
        return text;
      // Milliseconds stay, in the three digits SQLite's date functions and the table
      // classes read back; the timestamp type has its own fraction text.
      if (data_type == ftSQLTimeStamp)
        return text + "." + TimestampFractionText(ms);
      return DateTimeToStr(dt);
    }
    default:
      return value.AsString();
  }
}

std::string TSQLiteTypes::ConvertBlob(const Variant& value, bool& transient) const {
  transient = true;
  // A byte array is copied byte for byte into the string, embedded zeros included; std::string
  // keeps its own length, so nothing is cut at a zero.
  if (value.VarType() == varArrayByte) {
    const TBytes bytes = value.AsBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  if (value.IsByRef()) {
    std::shared_ptr<TBlob> blob = value.AsBlob();
    if (!blob)
      throw Exception(sqlite_msg::kCannotConvertType);
    const auto bytes = blob->Bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.AsAnsiString();
}

// Both branches start from UTF-16 and leave the choice between UTF-8 and code page text to
// EncodeString, so a memo follows the connection's settings at the time of the call.
std::string TSQLiteTypes::ConvertMemo(const Variant& value) const {
  if (value.IsByRef()) {
    std::shared_ptr<TBlob> blob = value.AsBlob();
    if (!blob)
      throw Exception(sqlite_msg::kCannotConvertType);
    return connection_.EncodeString(blob->AsWideString());
  }
  return connection_.EncodeString(value.AsWideString());
}

// The binding object exists from construction on, so the other methods use api_ without a null
// test; the library itself is loaded later, by Connect or GetClientVersion.
TSQLiteConnection::TSQLiteConnection() : api_(std::make_unique<TSQLite3API>()) {}

TSQLiteConnection::~TSQLiteConnection() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report a failed close.
  }
  // Both objects refer back to this connection and have to go while it is still whole. Members are
  // destroyed in reverse order of declaration and api_ is declared last, so without these resets
  // the library binding would be gone before the command.
  internal_command_.reset();
  types_.reset();
}

// This and the five overrides after it pair the framework's base classes with their SQLite
// counterparts. The text is the class name, so it has to change together with the class.
TClassRef<TQlCommand> TSQLiteConnection::GetCommandClass() const {
  return MakeClassRef<TSQLiteCommand, TQlCommand>("TSQLiteCommand");
}

TClassRef<TQlRecordSet> TSQLiteConnection::GetRecordSetClass() const {
  return MakeClassRef<TSQLiteRecordSet, TQlRecordSet>("TSQLiteRecordSet");
}

TClassRef<TQlTransaction> TSQLiteConnection::GetTransactionClass() const {
  return MakeClassRef<TSQLiteTransaction, TQlTransaction>("TSQLiteTransaction");
}

TClassRef<TQlSimpleLoader> TSQLiteConnection::GetLoaderClass() const {
  return MakeClassRef<TSQLiteLoader, TQlSimpleLoader>("TSQLiteLoader");
}

TClassRef<TQlMapRules> TSQLiteConnection::GetMapRulesClass() const {
  return MakeClassRef<TSQLiteMapRules, TQlMapRules>("TSQLiteMapRules");
}

TClassRef<TQlMetaData> TSQLiteConnection::GetMetaDataClass() const {
  return MakeClassRef<TSQLiteMetaData, TQlMetaData>("TSQLiteMetaData");
}

void TSQLiteConnection::Connect(const std::string& /*connect_string*/) {
  if (GetConnected())
    return;
  // Loading stands outside the try block: when it fails there is no handle to close, and the
  // exception goes straight to the caller. A library that is already loaded is kept, so a changed
  // client library name has no effect here.
  if (!api_->Initialized()) {
    api_->SetClientLibrary(client_library_);
    api_->Initialize();
  }
  // Starting from null means the failure path below closes only a handle that this attempt opened.
  api_->SetDatabase(nullptr);
  try {
    // cmDefault and cmReadWrite open the file the same way; only cmReadOnly differs.
    int flags = connect_mode_ == cmReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // SQLite refuses CREATE together with READONLY as a misuse.
    if (force_create_database_ && connect_mode_ != cmReadOnly)
      flags |= SQLITE_OPEN_CREATE;
    flags |= enable_shared_cache_ ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    // With this flag SQLite reads a database name that begins with "file:" as a URI with
    // parameters, not as a plain path.
    flags |= SQLITE_OPEN_URI;
    // A connection serves one thread at a time (its own objects are not locked either), so
    // SQLite's per-call connection mutex only costs: a lock pair for every column of every row.
    flags |= SQLITE_OPEN_NOMUTEX;
    // SQLite takes file names in UTF-8 whatever the encoding of the stored text, so the name goes
    // from the code page through UTF-16 and does not use EncodeString, which depends on the
    // database settings.
    const std::string file_name = Utf16ToUtf8(AnsiToUnicode(database_));
    Check(api_->sqlite3_open_v2(file_name.c_str(), api_->DatabaseRef(), flags, nullptr));
    if (!encryption_key_.empty()) {
      // The algorithm has to be named before the key is handed over, and both must come before any
      // statement that reads the database file.
      ExecCommand(std::string("PRAGMA encryption=") +
                  EncryptionAlgorithmName(encryption_algorithm_));
      Check(api_->sqlite3_key(api_->Database(), encryption_key_.data(),
                              static_cast<int>(encryption_key_.size())));
    }
    // From here on errors carry extended codes, such as 2067 for a unique violation where the
    // primary code would be 19.
    Check(api_->sqlite3_extended_result_codes(api_->Database(), 1));
    if (enable_load_extension_)
      Check(api_->sqlite3_enable_load_extension(api_->Database(), 1));
    // SQLite opens files lazily and reads the header only on first access. This query forces that
    // read, so a wrong key or a file that is not a database fails inside Connect and not at the
    // user's first statement.
    ExecCommand("select * from sqlite_master");
    SetConnected(true);
    char_length_ = use_unicode_ ? 1 : 4;
    ApplyBusyTimeout();
    ApplyReadUncommitted();
    ApplyForeignKeys();
    // The handle was opened here, so Disconnect has to close it.
    owns_handle_ = true;
    TQlConnection::Connect(std::string());
  } catch (const EFailOver&) {
    // The framework's fail-over signal ends the connect quietly.
  } catch (...) {
    // The internal statement must be finalized first, because sqlite3_close refuses a handle that
    // still has statements.
    if (internal_command_)
      internal_command_->Unprepare();
    // SQLite usually hands out a handle even when the open fails, and that handle needs closing
    // too.
    if (api_->Database() != nullptr)
      api_->sqlite3_close(api_->Database());
    api_->SetDatabase(nullptr);
    SetConnected(false);
    throw;
  }
}

void TSQLiteConnection::Disconnect() {
  if (!GetConnected())
    return;
  // The connection is marked closed, and the handle detached below, before the close is tried. An
  // error raised by the close therefore still leaves this object disconnected.
  SetConnected(false);
  if (internal_command_)
    internal_command_->Unprepare();
  sqlite3* db = api_->Database();
  api_->SetDatabase(nullptr);
  const bool owned = owns_handle_;
  // Borrowing lasts for one connection only; the flag returns to its default for the next Connect.
  owns_handle_ = true;
  if (owned && db != nullptr) {
    int result = api_->sqlite3_close(db);
    if (result == SQLITE_BUSY && TSQLite3API::IsLinked(api_->sqlite3_close_v2)) {
      // Statements of commands still prepared on this connection keep the handle busy:
      // let SQLite free it when the last of them is finalized instead of leaking it.
      result = api_->sqlite3_close_v2(db);
    }
    // The handle is already detached from api_, so the text comes from the result code and not
    // from the database, and ProcessError is called directly instead of Check.
    if (result != SQLITE_OK)
      ProcessError(result, TSQLite3API::GetPredefinedErrorMsg(result));
  }
}

// The answer is true or an exception; a failed query is never reported as false.
bool TSQLiteConnection::Ping() {
  ExecCommand("SELECT 1");
  return true;
}

// Copies settings, not the open database. A source of another connection type passes on only what
// the base class copies.
void TSQLiteConnection::Assign(const TQlConnection& source) {
  TQlConnection::Assign(source);
  const auto* src = dynamic_cast<const TSQLiteConnection*>(&source);
  if (src == nullptr || src == this)
    return;
  database_ = src->database_;
  client_library_ = src->client_library_;
  ascii_database_ = src->ascii_database_;
  busy_timeout_ = src->busy_timeout_;
  encryption_key_ = src->encryption_key_;
  enable_shared_cache_ = src->enable_shared_cache_;
  enable_load_extension_ = src->enable_load_extension_;
  read_uncommitted_ = src->read_uncommitted_;
  use_unicode_ = src->use_unicode_;
  foreign_keys_ = src->foreign_keys_;
  api_->Assign(*src->api_);
  // The binding copied above brings the source's handle with it; clearing it keeps two connections
  // from both closing the same one.
  api_->SetDatabase(nullptr);
}

// Passing null just disconnects, and passing this connection itself changes nothing.
void TSQLiteConnection::AssignConnect(TQlConnection* source) {
  if (source == this)
    return;
  Disconnect();
  if (source == nullptr)
    return;
  Assign(*source);
  const auto* src = dynamic_cast<const TSQLiteConnection*>(source);
  if (src == nullptr)
    return;
  // Assign has just cleared the handle, so the binding is copied a second time to take it over.
  // The source must keep its database open for as long as this connection uses it.
  api_->Assign(*src->api_);
  SetConnected(api_->Database() != nullptr);
  owns_handle_ = false;
  char_length_ = use_unicode_ ? 1 : 4;
}

// Needs the library but no open database, so it also works before Connect.
std::string TSQLiteConnection::GetClientVersion() {
  if (!api_->Initialized()) {
    api_->SetClientLibrary(client_library_);
    api_->Initialize();
  }
  const char* version = api_->sqlite3_libversion();
  return version != nullptr ? version : "";
}

// SQLite runs inside the process, so the server version is the version of the loaded library.
std::string TSQLiteConnection::GetServerVersion() {
  return GetClientVersion();
}

std::string TSQLiteConnection::GetServerVersionFull() {
  return GetClientVersion();
}

bool TSQLiteConnection::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prDatabase:
      database_ = value.AsString();
      return true;
    case prClientLibrary:
      client_library_ = value.AsString();
      return true;
    case prUseUnicode:
      use_unicode_ = value.AsBoolean();
      return true;
    case prASCIIDataBase:
      // Only a real change closes the database; setting the current value again leaves an open
      // connection alone.
      if (value.AsBoolean() != ascii_database_) {
        Disconnect();
        ascii_database_ = value.AsBoolean();
      }
      return true;
    case prEncryptionKey:
      encryption_key_ = value.AsString();
      return true;
    case prDateFormat:
      date_format_ = value.AsString();
      return true;
    case prTimeFormat:
      time_format_ = value.AsString();
      return true;
    case prNumericDates:
      numeric_dates_ = value.AsBoolean();
      return true;
    case prEnableSharedCache:
      enable_shared_cache_ = value.AsBoolean();
      return true;
    case prEnableLoadExtension:
      enable_load_extension_ = value.AsBoolean();
      return true;
    case prBusyTimeout:
      // An open database gets the new value at once; otherwise it waits for Connect, which applies
      // it itself. The next two settings work the same way.
      busy_timeout_ = value.AsInteger();
      if (GetConnected())
        ApplyBusyTimeout();
      return true;
    case prReadUncommitted:
      read_uncommitted_ = value.AsBoolean();
      if (GetConnected())
        ApplyReadUncommitted();
      return true;
    case prForeignKeys:
      foreign_keys_ = value.AsBoolean();
      if (GetConnected())
        ApplyForeignKeys();
      return true;
    case prStaticLibrary:
      if (value.AsBoolean())
        throw Exception(sqlite_msg::kFeatureNotSupported);
      return true;
    case prForceCreateDatabase:
      force_create_database_ = value.AsBoolean();
      return true;
    case prEncryptionAlgorithm:
      encryption_algorithm_ = leDefault;
      return true;
    case prConnectMode: {
      const int mode = value.AsInteger();
      // Numbers outside 0 to 2 fall back to cmDefault: 7 becomes 0. Since the mode only takes
      // effect as open flags, a change closes the database and the caller has to connect again.
      const auto new_mode = static_cast<TSQLiteConnectMode>(mode >= 0 && mode <= 2 ? mode : 0);
      if (new_mode != connect_mode_) {
        Disconnect();
        connect_mode_ = new_mode;
      }
      return true;
    }
    default:
      return TQlConnection::SetProp(prop, value);
  }
}

bool TSQLiteConnection::GetProp(int prop, Variant& value) const {
  switch (prop) {
    case prDatabase:
      value = Variant(database_);
      return true;
    case prClientLibrary:
      value = Variant(client_library_);
      return true;
    case prUseUnicode:
      value = Variant(use_unicode_);
      return true;
    case prASCIIDataBase:
      value = Variant(ascii_database_);
      return true;
    case prEncryptionKey:
      value = Variant(encryption_key_);
      return true;
    case prDateFormat:
      value = Variant(date_format_);
      return true;
    case prTimeFormat:
      value = Variant(time_format_);
      return true;
    case prNumericDates:
      value = Variant(numeric_dates_);
      return true;
    case prEnableSharedCache:
      value = Variant(enable_shared_cache_);
      return true;
    case prEnableLoadExtension:
      value = Variant(enable_load_extension_);
      return true;
    case prBusyTimeout:
      value = Variant(busy_timeout_);
      return true;
    case prReadUncommitted:
      value = Variant(read_uncommitted_);
      return true;
    case prSQLiteReserved1010:
      value = Variant(true);
      return true;
    case prLastInsertId:
      value = Variant(last_insert_id_);
      return true;
    case prForeignKeys:
      value = Variant(foreign_keys_);
      return true;
    case prStaticLibrary:
      value = Variant(false);
      return true;
    case prForceCreateDatabase:
      value = Variant(force_create_database_);
      return true;
    case prEncryptionAlgorithm:
      value = Variant(static_cast<int>(encryption_algorithm_));
      return true;
    case prConnectMode:
      value = Variant(static_cast<int>(connect_mode_));
      return true;
    default:
      return TQlConnection::GetProp(prop, value);
  }
}

void TSQLiteConnection::ExecCommand(const std::string& sql) {
  if (!internal_command_) {
    internal_command_ = std::make_unique<TSQLiteCommand>();
    internal_command_->SetConnection(this);
    internal_command_->SetInternal(true);
  }
  internal_command_->SetSQL(sql);
  internal_command_->Execute();
  // Unpreparing leaves no statement behind to keep the handle busy. An Execute that raises skips
  // this line, which is why the failure path of Connect and Disconnect unprepare as well.
  internal_command_->Unprepare();
}

// The code recorded on the database wins over the result passed in, since it can be the more
// detailed one. With nothing recorded, a result of 27 is reported as code 27 with the text
// "Unknown error".
void TSQLiteConnection::Check(int result) {
  if (result == SQLITE_OK)
    return;
  int code = api_->GetLiteErrorCode();
  std::string message;
  if (code != 0) {
    message = api_->GetLiteErrorMsg();
  } else {
    code = result;
    message = TSQLite3API::GetPredefinedErrorMsg(result);
  }
  ProcessError(code, message);
}

void TSQLiteConnection::ProcessError(int code, const std::string& message) {
  ESQLiteError error(message, code);
  bool fail = true;
  // The hook sees the error before it is thrown and may clear `fail`. Control never returns to the
  // caller either way, so code after a failed Check does not run.
  DoError(error, fail);
  if (fail)
    throw error;
  throw EAbort(std::string());
}

TSQLiteTypes& TSQLiteConnection::GetTypes() {
  if (!types_)
    types_ = std::make_unique<TSQLiteTypes>(*this);
  return *types_;
}

// The 8-bit form is taken to be in the system code page, so without utf8 it passes through
// unchanged; the UTF-16 form is converted either way.
std::string TSQLiteConnection::EncodeString(const std::string& s, bool utf8) const {
  return utf8 ? AnsiToUtf8(s) : s;
}

std::string TSQLiteConnection::EncodeString(const std::u16string& s, bool utf8) const {
  return utf8 ? Utf16ToUtf8(s) : UnicodeToAnsi(s);
}

std::string TSQLiteConnection::DecodeStringA(std::string_view s, bool utf8) const {
  return utf8 ? Utf8ToAnsi(s) : std::string(s);
}

std::u16string TSQLiteConnection::DecodeStringW(const std::string& s, bool utf8) const {
  return utf8 ? Utf8ToUtf16(s) : AnsiToUnicode(s);
}

void TSQLiteConnection::ApplyBusyTimeout() {
  Check(api_->sqlite3_busy_timeout(api_->Database(), busy_timeout_));
}

void TSQLiteConnection::ApplyReadUncommitted() {
  ExecCommand(read_uncommitted_ ? "PRAGMA read_uncommitted = true"
                                : "PRAGMA read_uncommitted = false");
}

void TSQLiteConnection::ApplyForeignKeys() {
  ExecCommand(foreign_keys_ ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

}  // namespace xb
