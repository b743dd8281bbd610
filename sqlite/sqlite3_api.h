#pragma once

// The one door to the SQLite library. The library is loaded at run time with dlopen and every
// entry point is looked up by name into a table of typed function pointers; nothing in the
// build links libsqlite3, sqlite3.h only supplies the types and constants. An entry point the
// loaded library lacks is bound to a stub that raises when (and only when) it is called, so an
// old or stripped library still serves everything it has.
//
// Thread safety: Initialize and Uninitialize run under one process-wide lock; the filled table
// is only read afterwards and may be used from the thread that owns the connection.

#include <string>

#include <sqlite3.h>

namespace xb {

// Entry points of the encryption extension; the stock sqlite3.h does not declare them.
namespace sqlite_codec {
using KeyFn = int (*)(sqlite3*, const void*, int);
using KeyV2Fn = int (*)(sqlite3*, const char*, const void*, int);
}  // namespace sqlite_codec

[[noreturn]] void RaiseSQLiteNotLinked();
[[noreturn]] void RaiseSQLiteNotLinkedEncryption();

// Stubs standing in for an entry point of any signature: calling one raises the general
// exception "SQLite function is not linked" (NotLink) or the encryption message
// (NotLinkEncryption), whatever arguments the caller passes.
template <class F>
struct TSQLiteStub;
template <class R, class... A>
struct TSQLiteStub<R (*)(A...)> {
  static R NotLink(A...) { RaiseSQLiteNotLinked(); }
  static R NotLinkEncryption(A...) { RaiseSQLiteNotLinkedEncryption(); }
};
template <class R, class... A>
struct TSQLiteStub<R (*)(A..., ...)> {
  static R NotLink(A..., ...) { RaiseSQLiteNotLinked(); }
  static R NotLinkEncryption(A..., ...) { RaiseSQLiteNotLinkedEncryption(); }
};

// X(name): an entry point typed from sqlite3.h. XE(name, type): an encryption entry point.
// The first nine groups are the system's fixed table; the tail serves the virtual-table layer
// and error reporting.
// The formatter does not reach a fixed point on this continuation list (each run moves it
// again), so the list is left out of formatting.
// clang-format off
#define XB_SQLITE_ENTRY_POINTS(X, XE)                                                             \
  /* open, close and errors */                                                                    \
  X(sqlite3_malloc)                                                                               \
  X(sqlite3_open)                                                                                 \
  X(sqlite3_open16) X(sqlite3_open_v2) X(sqlite3_close) X(sqlite3_errcode)                        \
      X(sqlite3_extended_errcode) X(sqlite3_extended_result_codes) X(sqlite3_errmsg)              \
          X(sqlite3_last_insert_rowid) X(sqlite3_changes) /* statements */                        \
      X(sqlite3_prepare_v2) X(sqlite3_step) X(sqlite3_reset)                                      \
          X(sqlite3_finalize) /* result columns */                                                \
      X(sqlite3_column_count) X(sqlite3_column_type) X(sqlite3_column_name)                       \
          X(sqlite3_column_origin_name) X(sqlite3_column_table_name)                              \
              X(sqlite3_column_database_name) X(sqlite3_column_decltype)                          \
                  X(sqlite3_table_column_metadata) X(sqlite3_column_blob) X(sqlite3_column_bytes) \
                      X(sqlite3_column_double) X(sqlite3_column_int) X(sqlite3_column_int64)      \
                          X(sqlite3_column_text) /* parameters */                                 \
      X(sqlite3_bind_parameter_count) X(sqlite3_bind_parameter_name) X(sqlite3_bind_blob)         \
          X(sqlite3_bind_zeroblob) X(sqlite3_bind_double) X(sqlite3_bind_int)                     \
              X(sqlite3_bind_int64) X(sqlite3_bind_null)                                          \
                  X(sqlite3_bind_text) /* function results */                                     \
      X(sqlite3_result_blob) X(sqlite3_result_double) X(sqlite3_result_error)                     \
          X(sqlite3_result_error16) X(sqlite3_result_error_toobig) X(sqlite3_result_error_nomem)  \
              X(sqlite3_result_error_code) X(sqlite3_result_int) X(sqlite3_result_int64)          \
                  X(sqlite3_result_null) X(sqlite3_result_text) X(sqlite3_result_text16)          \
                      X(sqlite3_result_text16le) X(sqlite3_result_text16be)                       \
                          X(sqlite3_result_value) X(sqlite3_result_zeroblob) /* values */         \
      X(sqlite3_value_blob) X(sqlite3_value_bytes) X(sqlite3_value_bytes16)                       \
          X(sqlite3_value_double) X(sqlite3_value_int) X(sqlite3_value_int64)                     \
              X(sqlite3_value_text) X(sqlite3_value_text16) X(sqlite3_value_type)                 \
                  X(sqlite3_user_data) /* library and extension */                                \
      X(sqlite3_libversion) X(sqlite3_libversion_number) X(sqlite3_create_collation)              \
          X(sqlite3_create_collation16) X(sqlite3_create_function) X(sqlite3_create_function16)   \
              X(sqlite3_overload_function) X(sqlite3_create_module) X(sqlite3_create_module_v2)   \
                  X(sqlite3_declare_vtab) X(sqlite3_vtab_config) X(sqlite3_enable_shared_cache)   \
                      X(sqlite3_enable_load_extension) X(sqlite3_busy_timeout)                    \
                          X(sqlite3_busy_handler) /* encryption */                                \
      XE(sqlite3_key, sqlite_codec::KeyFn) XE(sqlite3_key_v2, sqlite_codec::KeyV2Fn)              \
          XE(sqlite3_rekey, sqlite_codec::KeyFn)                                                  \
              XE(sqlite3_rekey_v2, sqlite_codec::KeyV2Fn) /* backup and limits */                 \
      X(sqlite3_backup_init) X(sqlite3_backup_step) X(sqlite3_backup_finish)                      \
          X(sqlite3_backup_remaining) X(sqlite3_backup_pagecount) X(sqlite3_db_release_memory)    \
              X(sqlite3_db_readonly) X(sqlite3_db_filename) X(sqlite3_limit)                      \
                  X(sqlite3_uri_parameter) /* virtual-table layer and error reporting */          \
      X(sqlite3_free) X(sqlite3_realloc) X(sqlite3_mprintf) X(sqlite3_errstr) X(sqlite3_close_v2) \
          X(sqlite3_vtab_on_conflict) X(sqlite3_vtab_nochange) X(sqlite3_value_nochange)          \
              X(sqlite3_value_numeric_type) X(sqlite3_context_db_handle) X(sqlite3_total_changes) \
                  X(sqlite3_vtab_collation) X(sqlite3_vtab_in) X(sqlite3_db_config)               \
                      X(sqlite3_get_autocommit) X(sqlite3_column_value)
// clang-format on

class TSQLite3API {
 public:
  // Every entry point bound to its stub; nothing loaded.
  TSQLite3API();
  // Uninitializes when initialized.
  ~TSQLite3API();
  TSQLite3API(const TSQLite3API&) = delete;
  TSQLite3API& operator=(const TSQLite3API&) = delete;

  // Loads the client library and fills the table; idempotent. An empty client library name
  // becomes kDefaultClientLibrary. Raises Exception "Cannot load client library: " + name
  // when the library cannot be loaded. A missing entry point never fails here.
  void Initialize();
  // Unloads the library (under the process-wide lock) and rebinds every entry point to its stub.
  void Uninitialize();
  bool Initialized() const { return initialized_; }

  const std::string& ClientLibrary() const { return client_library_; }
  void SetClientLibrary(const std::string& name) { client_library_ = name; }

  // The open database; written by the connection (sqlite3_open_v2 fills it), not owned here.
  sqlite3* Database() const { return database_; }
  sqlite3** DatabaseRef() { return &database_; }
  void SetDatabase(sqlite3* db) { database_ = db; }

  // The extended result code of the open database, or 0 without a database or without
  // sqlite3_extended_errcode in the library.
  int GetLiteErrorCode() const;
  // sqlite3_errmsg of the open database, converted from UTF-8 to the system code page.
  std::string GetLiteErrorMsg() const;
  // The fixed message of a result code ("Unknown error" for unlisted and negative codes).
  static std::string GetPredefinedErrorMsg(int code);

  // True when the column-metadata entry points (origin, table and database names) exist.
  bool IsMetaDataAPIAvailable() const;

  // Adopts another API's database handle and entry points (except the encryption ones). This
  // object takes its own reference to the source's library, so the pointers stay valid when
  // the source unloads first.
  void Assign(const TSQLite3API& source);

  // True when `entry` is bound to a real function of the library, not to a stub.
  template <class F>
  static bool IsLinked(F entry) {
    return entry != &TSQLiteStub<F>::NotLink && entry != &TSQLiteStub<F>::NotLinkEncryption;
  }

  static constexpr const char* kDefaultClientLibrary = "libsqlite3.so.0";

#define XB_SQLITE_MEMBER(name) decltype(&::name) name;
#define XB_SQLITE_MEMBER_E(name, type) type name;
  XB_SQLITE_ENTRY_POINTS(XB_SQLITE_MEMBER, XB_SQLITE_MEMBER_E)
#undef XB_SQLITE_MEMBER
#undef XB_SQLITE_MEMBER_E

 private:
  void BindStubs();
  void BindAll();
  void* GetProc(const char* name) const;

  void* library_handle_ = nullptr;  // dlopen handle; owned, null when not loaded
  std::string client_library_;      // file name handed to dlopen; empty means the default
  bool initialized_ = false;        // the table holds the library's entry points
  sqlite3* database_ = nullptr;     // open database; not owned (the connection closes it)
};

}  // namespace xb
