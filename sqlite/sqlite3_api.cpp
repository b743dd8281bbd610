/*
 * Loads the SQLite client library at run time and keeps the table of function pointers through
 * which the other classes call it. Construction binds stubs, Initialize opens the library and
 * replaces them with the symbols it finds, and Uninitialize puts the stubs back before closing it.
 * The entry point list is a macro that is expanded once per task (stub, lookup, copy), so a new
 * entry point is added to that list alone. The remaining methods turn result codes into texts and
 * let one object adopt the pointers of another.
 */
#include "sqlite/sqlite3_api.h"

#include <mutex>

#include <dlfcn.h>

#include "contract/codepage.h"
#include "contract/errors.h"
#include "sqlite/messages.h"

namespace xb {

namespace {

// Guards loading and unloading: two connections connecting at once each load the library
// once without racing on their tables.
std::mutex& LibraryLock() {
  // A function-local static is constructed on first use and in a thread-safe way, so it is ready
  // even for an object created during static initialization.
  static std::mutex lock;
  return lock;
}

// One row of the message tables below, which are searched from the front, so their order carries
// no meaning.
struct TCodeText {
  int code;
  const char* text;
};

constexpr TCodeText kPredefined[] = {
    {0, "not an error"},
    {1, "SQL error or missing database"},
    {2, "Internal logic error in SQLite"},
    {3, "Access permission denied"},
    {4, "Callback routine requested an abort"},
    {5, "The database file is locked"},
    {6, "A table in the database is locked"},
    {7, "A malloc() failed"},
    {8, "Attempt to write a readonly database"},
    {9, "Operation terminated by sqlite3_interrupt()"},
    {10, "Some kind of disk I/O error occurred"},
    {11, "The database disk image is malformed"},
    {12, "NOT USED. Table or record not found"},
    {13, "Insertion failed because database is full"},
    {14, "Unable to open the database file"},
    {15, "NOT USED. Database lock protocol error"},
    {16, "Database is empty "},
    {17, "The database schema changed"},
    {18, "String or BLOB exceeds size limit"},
    {19, "Abort due to constraint violation"},
    {20, "Data type mismatch"},
    {21, "Library used incorrectly"},
    {22, "Uses OS features not supported on host"},
    {23, "Authorization denied"},
    {24, "Auxiliary database format error"},
    {25, "2nd parameter to sqlite3_bind out of range"},
    {26, "File opened that is not a database file"},
    {100, "sqlite3_step() has another row ready"},
    {101, "sqlite3_step() has finished executing"},
};

// An extended code carries its primary code in the low byte: 778 is 3 * 256 + 10, a variant of the
// disk I/O error 10.
constexpr TCodeText kExtended[] = {
    {261, "SQLITE_BUSY_RECOVERY"},     {262, "SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLITE_READONLY_RECOVERY"}, {266, "SQLITE_IOERR_READ"},
    {267, "SQLITE_CORRUPT_VTAB"},      {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {516, "SQLITE_ABORT_ROLLBACK"},    {520, "SQLITE_READONLY_CANTLOCK"},
    {522, "SQLITE_IOERR_SHORT_READ"},  {526, "SQLITE_CANTOPEN_ISDIR"},
    {778, "SQLITE_IOERR_WRITE"},       {1034, "SQLITE_IOERR_FSYNC"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"},  {1546, "SQLITE_IOERR_TRUNCATE"},
    {1802, "SQLITE_IOERR_FSTAT"},      {2058, "SQLITE_IOERR_UNLOCK"},
    {2314, "SQLITE_IOERR_RDLOCK"},     {2570, "SQLITE_IOERR_DELETE"},
    {2826, "SQLITE_IOERR_BLOCKED"},    {3082, "SQLITE_IOERR_NOMEM"},
    {3338, "SQLITE_IOERR_ACCESS"},     {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLITE_IOERR_LOCK"},       {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"},  {4618, "SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLITE_IOERR_SHMSIZE"},    {5130, "SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLITE_IOERR_SHMMAP"},     {5642, "SQLITE_IOERR_SEEK"},
};

}  // namespace

// Defined here and not in the header, so that the stub templates need neither the exception type
// nor the message texts.
void RaiseSQLiteNotLinked() {
  throw Exception(sqlite_msg::kNotLinked);
}

void RaiseSQLiteNotLinkedEncryption() {
  throw Exception(sqlite_msg::kNotLinkedEncryption);
}

// From the first moment no pointer is null: a call before Initialize raises an exception instead
// of jumping to address zero.
TSQLite3API::TSQLite3API() {
  BindStubs();
}

TSQLite3API::~TSQLite3API() {
  // The handle is tested too, because it is set before the flag in Initialize and must be closed
  // even if the flag never followed.
  if (initialized_ || library_handle_ != nullptr)
    Uninitialize();
}

void TSQLite3API::BindStubs() {
// The leading :: picks the function declared by sqlite3.h; inside the class the bare name means
// the member pointer of the same name.
#define XB_SQLITE_STUB(name) name = &TSQLiteStub<decltype(&::name)>::NotLink;
#define XB_SQLITE_STUB_E(name, type) name = &TSQLiteStub<type>::NotLinkEncryption;
  XB_SQLITE_ENTRY_POINTS(XB_SQLITE_STUB, XB_SQLITE_STUB_E)
#undef XB_SQLITE_STUB
#undef XB_SQLITE_STUB_E
}

// Returns null for a symbol the library lacks, which BindAll answers with a stub.
void* TSQLite3API::GetProc(const char* name) const {
  return ::dlsym(library_handle_, name);
}

void TSQLite3API::BindAll() {
  // dlsym hands out an object pointer; POSIX guarantees it converts to a function pointer.
#define XB_SQLITE_BIND(name)                         \
  if (void* sym = GetProc(#name)) {                  \
    name = reinterpret_cast<decltype(&::name)>(sym); \
  } else {                                           \
    name = &TSQLiteStub<decltype(&::name)>::NotLink; \
  }
// The encryption entry points bring their own type, since there is no declaration in sqlite3.h to
// derive it from.
#define XB_SQLITE_BIND_E(name, type)              \
  if (void* sym = GetProc(#name)) {               \
    name = reinterpret_cast<type>(sym);           \
  } else {                                        \
    name = &TSQLiteStub<type>::NotLinkEncryption; \
  }
  XB_SQLITE_ENTRY_POINTS(XB_SQLITE_BIND, XB_SQLITE_BIND_E)
#undef XB_SQLITE_BIND
#undef XB_SQLITE_BIND_E
}

void TSQLite3API::Initialize() {
  // The mutex is not recursive, so neither this method nor Uninitialize may be called by code that
  // already holds it; Assign calls both without taking it.
  std::lock_guard<std::mutex> guard(LibraryLock());
  if (initialized_)
    return;
  // The default is stored, so ClientLibrary() reports the name actually used from here on.
  if (client_library_.empty())
    client_library_ = kDefaultClientLibrary;
  // RTLD_NOW resolves the library's own references at once, so a broken library fails here and not
  // in a later call. RTLD_LOCAL keeps its symbols from serving other loaded libraries.
  library_handle_ = ::dlopen(client_library_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_handle_ == nullptr) {
    // Nothing has changed but the library name: the stubs are still bound and the flag is still
    // false, so Initialize can be called again after a correction.
    throw Exception(std::string(sqlite_msg::kCannotLoadClientLibrary) + client_library_);
  }
  BindAll();
  initialized_ = true;
}

// Can be called repeatedly, since a null handle is not closed again. The database handle is left
// as it is, so the connection has to close the database before this call, while the real entry
// points are still bound.
void TSQLite3API::Uninitialize() {
  std::lock_guard<std::mutex> guard(LibraryLock());
  initialized_ = false;
  // Pointers into an unloaded library must never be called: back to the stubs.
  BindStubs();
  if (library_handle_ != nullptr) {
    ::dlclose(library_handle_);
    library_handle_ = nullptr;
  }
}

int TSQLite3API::GetLiteErrorCode() const {
  // The link test keeps the stub from raising, so an error can still be reported with a library
  // that lacks extended codes.
  if (database_ == nullptr || !IsLinked(sqlite3_extended_errcode))
    return 0;
  return sqlite3_extended_errcode(database_);
}

// Unlike GetLiteErrorCode this has no link test, so without a loaded library the stub raises.
std::string TSQLite3API::GetLiteErrorMsg() const {
  const char* msg = sqlite3_errmsg(database_);
  if (msg == nullptr)
    return std::string();
  return UnicodeToAnsi(Utf8ToUtf16(msg));
}

// Looks for the whole code in both tables and does not fall back to the primary code: 19 gives
// "Abort due to constraint violation", but 2067 (8 * 256 + 19) is not listed and gives "Unknown
// error".
std::string TSQLite3API::GetPredefinedErrorMsg(int code) {
  for (const TCodeText& entry : kPredefined) {
    if (entry.code == code)
      return entry.text;
  }
  for (const TCodeText& entry : kExtended) {
    if (entry.code == code)
      return std::string(sqlite_msg::kExtendedError) + entry.text;
  }
  return sqlite_msg::kUnknownError;
}

bool TSQLite3API::IsMetaDataAPIAvailable() const {
  return IsLinked(sqlite3_column_origin_name) && IsLinked(sqlite3_column_table_name) &&
         IsLinked(sqlite3_column_database_name);
}

void TSQLite3API::Assign(const TSQLite3API& source) {
  // Assigning an object to itself would otherwise unload the very library whose pointers are to be
  // copied.
  if (&source == this)
    return;
  // Drops the old library reference first; Initialize returns at once while the flag is set and
  // would keep the old library.
  if (initialized_)
    Uninitialize();
  if (source.initialized_) {
    // A reference of our own keeps the copied pointers valid after the source unloads; the
    // encryption entry points stay those of our own lookup.
    client_library_ = source.client_library_;
    Initialize();
  }
#define XB_SQLITE_COPY(name) name = source.name;
#define XB_SQLITE_KEEP_E(name, type)
  // Copies the pointers one by one while the encryption entries expand to nothing. A source that
  // was never initialized hands over its stubs.
  XB_SQLITE_ENTRY_POINTS(XB_SQLITE_COPY, XB_SQLITE_KEEP_E)
#undef XB_SQLITE_COPY
#undef XB_SQLITE_KEEP_E
  database_ = source.database_;
}

}  // namespace xb
