// The ODBC driver entry points (ANSI; the driver manager converts the wide calls). Each one is
// a noexcept trampoline: the handle's diagnostics are cleared, the work runs, and an exception
// becomes SQL_ERROR with a diagnostic record carrying the engine's message unchanged. Nothing
// is thrown across the C boundary.

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include "contract/errors.h"
#include "odbcdriver/connect_string.h"
#include "odbcdriver/driver_catalog.h"
#include "odbcdriver/driver_handles.h"
#include "odbcdriver/driver_info.h"
#include "odbcdriver/messages.h"
#include "odbcdriver/value_transfer.h"

using namespace xb::odbcdriver;

namespace {

// These three casts check nothing: a handle is a void pointer, so its type must be the one
// SQLAllocHandle created it with. A wrong pairing would read one object as another.
TDriverEnv* Env(SQLHANDLE h) {
  return static_cast<TDriverEnv*>(h);
}
TDriverConnection* Dbc(SQLHANDLE h) {
  return static_cast<TDriverConnection*>(h);
}
TDriverStatement* Stmt(SQLHANDLE h) {
  return static_cast<TDriverStatement*>(h);
}

// Runs `work` for a handle whose diagnostics are `diag`. An engine error is SQLSTATE
// `engine_state` (HY000, or 08001 while connecting).
SQLRETURN Guard(TDiagnostics& diag, const std::function<SQLRETURN()>& work,
                const char* engine_state = "HY000") {
  // Clearing first makes the records describe this call only. The functions that read diagnostics
  // therefore do not go through Guard; they would erase what they were asked for.
  diag.Clear();
  try {
    const SQLRETURN rc = work();
    // Lets work leave a warning and still return SQL_SUCCESS, as SQLSetStmtAttr does with 01S02:
    // the application is then told that there is a record to read. Other codes, such as
    // SQL_NO_DATA and SQL_NEED_DATA, pass unchanged.
    if (rc == SQL_SUCCESS && !diag.Records().empty())
      return SQL_SUCCESS_WITH_INFO;
    return rc;
  } catch (const EOdbcError& e) {
    // The order of the handlers matters. EOdbcError and std::bad_alloc both derive from
    // std::exception, so behind the general handler they would lose their own SQLSTATE.
    diag.Add(e.State(), e.what());
  } catch (const std::bad_alloc&) {
    diag.Add("HY001", "Memory allocation error");
  } catch (const std::exception& e) {
    diag.Add(engine_state, e.what());
  } catch (...) {
    // An exception of a foreign type has no message to carry, but it still has to stop here,
    // before the C caller.
    diag.Add("HY000", "Unknown error");
  }
  return SQL_ERROR;
}

// Keeps a null argument (no value) apart from an empty text; SQLStatistics refuses the first and
// passes on the second. The 16-bit lengths of some callers widen to SQLINTEGER with their sign, so
// SQL_NTS is still recognised.
std::optional<std::string> Str(const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr)
    return std::nullopt;
  const char* c = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS)
    return std::string(c);
  // A negative length other than SQL_NTS gives an empty text; cast directly to size_t it would
  // become a huge count.
  return std::string(c, static_cast<std::size_t>(length < 0 ? 0 : length));
}

// Clears the list itself because its callers do not run under Guard; otherwise records of an
// earlier call would come before HYC00.
SQLRETURN NotSupported(TDiagnostics& diag) {
  diag.Clear();
  diag.Add("HYC00", "Optional feature not implemented");
  return SQL_ERROR;
}

// Gives null for a null handle and for types without an object here, such as descriptors. The
// diagnostic functions answer that with SQL_INVALID_HANDLE.
TDiagnostics* DiagOf(SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (handle == nullptr)
    return nullptr;
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      return &Env(handle)->diag;
    case SQL_HANDLE_DBC:
      return &Dbc(handle)->diag;
    case SQL_HANDLE_STMT:
      return &Stmt(handle)->diag;
    default:
      return nullptr;
  }
}

// A data source's attributes from odbc.ini through the installer library, which the driver
// manager has loaded already; looked up at run time so the driver links nothing of unixODBC.
std::string DataSourceAttributes(const std::string& dsn) {
  using GetProfile = int (*)(const char*, const char*, const char*, char*, int, const char*);
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the copy in use
  // is preferred. The plain dlopen below is the fallback.
  void* lib = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr)
    lib = dlopen("libodbcinst.so.2", RTLD_NOW);
  // Without the installer library the data source adds nothing, and the connection goes on with
  // the attributes in the application's string.
  if (lib == nullptr)
    return std::string();
  auto get = reinterpret_cast<GetProfile>(dlsym(lib, "SQLGetPrivateProfileString"));
  std::string result;
  if (get != nullptr) {
    char keys[4096] = {};
    // With a null key name the call fills the buffer with the names of the keys in the section,
    // each ended by a zero byte.
    const int n = get(dsn.c_str(), nullptr, "", keys, sizeof keys, "odbc.ini");
    // Steps from name to name. For DBQ and CodePage the names start at 0 and 4, and position 13
    // holds the zero that ends the list; `n` bounds the loop as well.
    for (int pos = 0; pos < n && keys[pos] != '\0';) {
      const std::string key(keys + pos);
      pos += static_cast<int>(key.size()) + 1;
      char value[4096] = {};
      get(dsn.c_str(), key.c_str(), "", value, sizeof value, "odbc.ini");
      // Braces keep a semicolon inside a value from ending the attribute. A DBQ entry of /data
      // becomes DBQ={/data}; in the result.
      result += key + "={" + value + "};";
    }
  }
  // Gives back the one reference taken above, whichever dlopen took it. A library that others in
  // the process still hold stays loaded.
  dlclose(lib);
  return result;
}

void OpenConnection(TDriverConnection& c, const std::string& connect_string) {
  // Checked before the string is parsed, so a second connect leaves the open connection as it was.
  if (c.IsOpen())
    throw EOdbcError("08002", "Connection name in use");
  std::string text = connect_string;
  const auto attributes = ParseConnectString(connect_string);
  // A named data source puts its odbc.ini attributes in front of the application's string. With no
  // DSN, or the empty one SQLConnect builds from a null name, the string goes to Open as it is.
  if (const auto dsn = FindAttribute(attributes, "DSN"); dsn && !dsn->empty())
    text = DataSourceAttributes(*dsn) + connect_string;
  c.Open(text);
}

// CopyString for the functions whose length argument is 16 bits wide. `length` gets the size
// before any cut, so the application can call again with a larger buffer.
SQLRETURN WriteName(const std::string& text, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                    SQLSMALLINT* length, TDiagnostics& diag) {
  SQLLEN full = 0;
  const SQLRETURN rc = CopyString(text, buffer, buffer_length, &full, diag);
  if (length != nullptr)
    *length = static_cast<SQLSMALLINT>(full);
  return rc;
}

// Names the types in the engine's words, so several ODBC types can share a name: SQL_TINYINT also
// answers SMALLINT. A type not listed, such as SQL_LONGVARBINARY, falls to BLOB.
const char* TypeName(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
      return "CHAR";
    case SQL_VARCHAR:
      return "VARCHAR";
    case SQL_LONGVARCHAR:
      return "MEMO";
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return "SMALLINT";
    case SQL_INTEGER:
      return "INTEGER";
    case SQL_BIGINT:
      return "BIGINT";
    case SQL_REAL:
    case SQL_DOUBLE:
      return "DOUBLE";
    case SQL_DECIMAL:
      return "NUMERIC";
    case SQL_TYPE_DATE:
      return "DATE";
    case SQL_TYPE_TIME:
      return "TIME";
    case SQL_TYPE_TIMESTAMP:
      return "DATETIME";
    case SQL_BIT:
      return "LOGICAL";
    case SQL_BINARY:
    case SQL_VARBINARY:
      return "VARBINARY";
    default:
      return "BLOB";
  }
}

// Gives the characters needed to show a value as text, without the terminator. The fixed numbers
// fit the longest value: -2147483648 has 11 characters, -32768 has 6, and the lowest 64-bit
// integer has 20.
SQLLEN DisplaySize(const TResultColumn& c) {
  switch (c.sql_type) {
    case SQL_DECIMAL:
      // Adds the sign and the decimal point to the digits: numeric(8,2) gives 10, the length of
      // -123456.78.
      return static_cast<SQLLEN>(c.size) + 2;
    case SQL_INTEGER:
      return 11;
    case SQL_SMALLINT:
      return 6;
    case SQL_TINYINT:
      return 4;
    case SQL_BIGINT:
      return 20;
    case SQL_REAL:
    case SQL_DOUBLE:
      return 24;
    case SQL_BINARY:
    case SQL_VARBINARY:
      // Each byte is shown as two hexadecimal digits.
      return static_cast<SQLLEN>(c.size) * 2;
    default:
      return static_cast<SQLLEN>(c.size);
  }
}

bool IsNumeric(SQLSMALLINT t) {
  return t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT ||
         t == SQL_BIGINT || t == SQL_REAL || t == SQL_DOUBLE;
}

const TResultColumn& ColumnOf(TDriverStatement& s, SQLUSMALLINT column) {
  // 07005 is kept for a statement with neither an open result nor described columns. If columns
  // are still described, the number alone decides.
  if (!s.HasResult() && s.Columns().empty())
    throw EOdbcError("07005", driver_msg::kNoResultColumns);
  // Column numbers start at 1. Column 0, ODBC's bookmark column, is refused here too, and the
  // check keeps the subtraction below from wrapping.
  if (column < 1 || column > s.Columns().size())
    throw EOdbcError("07009", "Invalid descriptor index");
  return s.Columns()[column - 1u];
}

// Shared by SQLFetch and SQLFetchScroll. It moves the statement one row on and then fills each
// bound buffer through GetData, so bound columns and SQLGetData convert values in the same way.
SQLRETURN FetchRow(TDriverStatement& s) {
  if (!s.Fetch()) {
    // Past the last row the bound buffers keep the values of the previous row; the zero count and
    // SQL_NO_DATA tell the application not to read them.
    if (s.rows_fetched != nullptr)
      *s.rows_fetched = 0;
    return SQL_NO_DATA;
  }
  SQLRETURN rc = SQL_SUCCESS;
  // Bindings outlive a result, so there may be more of them than columns, or fewer. Both limits
  // are needed to stay inside the two lists.
  for (std::size_t i = 0; i < s.bindings.size() && i < s.Columns().size(); ++i) {
    const TBoundColumn& b = s.bindings[i];
    // With both pointers null the column is unbound, either by the application or as a gap left by
    // the resize in SQLBindCol. A binding with only an indicator is still served.
    if (b.value == nullptr && b.indicator == nullptr)
      continue;
    const SQLRETURN r = s.GetData(static_cast<SQLUSMALLINT>(i + 1), b.c_type, b.value,
                                  b.buffer_length, b.indicator);
    // One column with a warning, such as a cut text, marks the whole row; later columns that
    // succeed do not reset it.
    if (r == SQL_SUCCESS_WITH_INFO)
      rc = r;
  }
  if (s.rows_fetched != nullptr)
    *s.rows_fetched = 1;
  // Only one element of the status array is written, as a fetch returns a single row.
  if (s.row_status != nullptr)
    *s.row_status = rc == SQL_SUCCESS ? SQL_ROW_SUCCESS : SQL_ROW_SUCCESS_WITH_INFO;
  return rc;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------
// Handles and attributes

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE* output) {
  if (output == nullptr)
    return SQL_ERROR;
  // Guard cannot be used here: it needs the diagnostics of an object, and the new one does not
  // exist yet. The catch below does its job and leaves the application a null handle.
  try {
    switch (handle_type) {
      case SQL_HANDLE_ENV:
        *output = new TDriverEnv();
        return SQL_SUCCESS;
      // The constructor enters the connection in the environment's list, so `input` must be a live
      // environment handle.
      case SQL_HANDLE_DBC:
        *output = new TDriverConnection(Env(input));
        return SQL_SUCCESS;
      case SQL_HANDLE_STMT:
        // A statement needs an open connection. The 08003 record goes to the connection, because
        // there is no statement to hold it.
        if (!Dbc(input)->IsOpen()) {
          Dbc(input)->diag.Clear();
          Dbc(input)->diag.Add("08003", "Connection not open");
          return SQL_ERROR;
        }
        *output = new TDriverStatement(Dbc(input));
        return SQL_SUCCESS;
      default:
        *output = SQL_NULL_HANDLE;
        // For the remaining types, such as descriptors, ODBC passes a connection as input, so that
        // is where the record is put. DiagOf gives null for a null input, and then there is only
        // the return code.
        if (TDiagnostics* d = DiagOf(SQL_HANDLE_DBC, input))
          return NotSupported(*d);
        return SQL_ERROR;
    }
  } catch (...) {
    *output = SQL_NULL_HANDLE;
    return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (handle == nullptr)
    return SQL_INVALID_HANDLE;
  switch (handle_type) {
    // The environment does not own its connections and does not free them; the application has to
    // free them first, because each keeps a pointer to it.
    case SQL_HANDLE_ENV:
      delete Env(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
      TDriverConnection* c = Dbc(handle);
      // Each statement takes itself out of this list when it is deleted, so the loop always takes
      // the last one until none are left. Walking the list by iterator would break, as it shrinks
      // during the loop.
      while (!c->statements.empty())
        delete c->statements.back();
      // Closing before the delete gives an engine error a place to be caught; an exception that
      // leaves a destructor normally ends the process.
      try {
        c->Close();
      } catch (...) {
        // The handle goes anyway.
      }
      delete c;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT:
      delete Stmt(handle);
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  TDriverStatement* s = Stmt(statement);
  // Handled outside Guard because the statement's diagnostics are destroyed with it, and Guard
  // would still look at them after the work.
  if (option == SQL_DROP) {
    delete s;
    return SQL_SUCCESS;
  }
  return Guard(s->diag, [&]() -> SQLRETURN {
    switch (option) {
      case SQL_CLOSE:
        s->CloseCursor();
        break;
      // Unbinding drops the whole list of column bindings, and resetting the parameters does the
      // same for theirs, including values delivered by SQLPutData. The other list and the open
      // cursor are not touched.
      case SQL_UNBIND:
        s->bindings.clear();
        break;
      case SQL_RESET_PARAMS:
        s->params.clear();
        break;
      default:
        throw EOdbcError("HY092", "Invalid attribute/option identifier");
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER /*length*/) {
  return Guard(Env(env)->diag, [&]() -> SQLRETURN {
    // ODBC passes an integer attribute in the pointer argument itself, so the pointer is converted
    // and not followed. Other attributes are accepted without effect.
    if (attribute == SQL_ATTR_ODBC_VERSION)
      Env(env)->odbc_version = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER /*buffer_length*/, SQLINTEGER* length) {
  return Guard(Env(env)->diag, [&]() -> SQLRETURN {
    // The answers here are 32-bit, and the copy below writes four bytes whatever buffer length the
    // caller gave.
    SQLINTEGER answer = 0;
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        answer = Env(env)->odbc_version;
        break;
      case SQL_ATTR_OUTPUT_NTS:
        answer = SQL_TRUE;
        break;
      case SQL_ATTR_CONNECTION_POOLING:
      case SQL_ATTR_CP_MATCH:
        answer = 0;
        break;
      default:
        throw EOdbcError("HY092", "Invalid attribute/option identifier");
    }
    if (value != nullptr)
      std::memcpy(value, &answer, sizeof answer);
    if (length != nullptr)
      *length = sizeof answer;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER /*length*/) {
  TDriverConnection* c = Dbc(dbc);
  return Guard(c->diag, [&]() -> SQLRETURN {
    // The number again travels in the pointer. Only SQL_AUTOCOMMIT_ON switches auto-commit on;
    // another value switches it off.
    if (attribute == SQL_ATTR_AUTOCOMMIT)
      c->SetAutoCommit(reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON);
    // Time-outs, isolation and access mode have nothing to change in a folder of files.
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER buffer_length, SQLINTEGER* length) {
  TDriverConnection* c = Dbc(dbc);
  return Guard(c->diag, [&]() -> SQLRETURN {
    SQLUINTEGER answer = 0;
    switch (attribute) {
      case SQL_ATTR_AUTOCOMMIT:
        answer = c->auto_commit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        break;
      case SQL_ATTR_ACCESS_MODE:
        answer = SQL_MODE_READ_WRITE;
        break;
      case SQL_ATTR_TXN_ISOLATION:
        answer = SQL_TXN_SERIALIZABLE;
        break;
      case SQL_ATTR_CONNECTION_DEAD:
        // The attribute asks whether the connection is dead, so the answer is the reverse of
        // IsOpen.
        answer = c->IsOpen() ? SQL_CD_FALSE : SQL_CD_TRUE;
        break;
      case SQL_ATTR_LOGIN_TIMEOUT:
      case SQL_ATTR_CONNECTION_TIMEOUT:
        answer = 0;
        break;
      // The one text attribute. It returns from inside the switch, because the code below copies a
      // four-byte number.
      case SQL_ATTR_CURRENT_CATALOG: {
        SQLLEN full = 0;
        const SQLRETURN rc =
            CopyString(c->folder, static_cast<SQLCHAR*>(value), buffer_length, &full, c->diag);
        if (length != nullptr)
          *length = static_cast<SQLINTEGER>(full);
        return rc;
      }
      default:
        throw EOdbcError("HY092", "Invalid attribute/option identifier");
    }
    if (value != nullptr)
      std::memcpy(value, &answer, sizeof answer);
    if (length != nullptr)
      *length = sizeof answer;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER /*length*/) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    switch (attribute) {
      case SQL_ATTR_ROWS_FETCHED_PTR:
        // The address is kept and written on later fetches, so the application's variable has to
        // live until another address or null is set. The same holds for the row status array.
        s->rows_fetched = static_cast<SQLULEN*>(value);
        break;
      case SQL_ATTR_ROW_STATUS_PTR:
        s->row_status = static_cast<SQLUSMALLINT*>(value);
        break;
      case SQL_ATTR_ROW_ARRAY_SIZE:
      case SQL_ATTR_PARAMSET_SIZE:
        // A larger array is not an error: asked for 100 rows, the driver keeps to one, adds 01S02,
        // and Guard returns SQL_SUCCESS_WITH_INFO. SQLGetStmtAttr then reports 1, so the
        // application can see the size in force.
        if (reinterpret_cast<SQLULEN>(value) != 1)
          s->diag.Add("01S02", "Option value changed: one row at a time");
        break;
      default:
        // Cursor type, concurrency, time-outs: the one forward-only cursor serves them all.
        break;
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER /*buffer_length*/, SQLINTEGER* length) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // Statement attributes are answered in SQLULEN, the width of a pointer, because two of them
    // return stored addresses.
    SQLULEN answer = 0;
    switch (attribute) {
      case SQL_ATTR_APP_ROW_DESC:
      case SQL_ATTR_APP_PARAM_DESC:
      case SQL_ATTR_IMP_ROW_DESC:
      case SQL_ATTR_IMP_PARAM_DESC: {
        // No descriptor functions are exported, so these handles are never used; each one
        // is a distinct address inside the statement.
        SQLPOINTER handle = reinterpret_cast<char*>(s) + (attribute - SQL_ATTR_APP_ROW_DESC);
        if (value != nullptr)
          std::memcpy(value, &handle, sizeof handle);
        if (length != nullptr)
          *length = sizeof handle;
        return SQL_SUCCESS;
      }
      case SQL_ATTR_ROW_ARRAY_SIZE:
      case SQL_ATTR_PARAMSET_SIZE:
        answer = 1;
        break;
      case SQL_ATTR_CURSOR_TYPE:
        answer = SQL_CURSOR_FORWARD_ONLY;
        break;
      case SQL_ATTR_CONCURRENCY:
        answer = SQL_CONCUR_READ_ONLY;
        break;
      case SQL_ATTR_ROWS_FETCHED_PTR:
        answer = reinterpret_cast<SQLULEN>(s->rows_fetched);
        break;
      case SQL_ATTR_ROW_STATUS_PTR:
        answer = reinterpret_cast<SQLULEN>(s->row_status);
        break;
      case SQL_ATTR_QUERY_TIMEOUT:
      case SQL_ATTR_MAX_ROWS:
      case SQL_ATTR_MAX_LENGTH:
      case SQL_ATTR_ROW_NUMBER:
      case SQL_ATTR_NOSCAN:
      case SQL_ATTR_ASYNC_ENABLE:
      case SQL_ATTR_CURSOR_SCROLLABLE:
      case SQL_ATTR_CURSOR_SENSITIVITY:
      case SQL_ATTR_RETRIEVE_DATA:
      case SQL_ATTR_USE_BOOKMARKS:
        answer = 0;
        break;
      default:
        throw EOdbcError("HY092", "Invalid attribute/option identifier");
    }
    if (value != nullptr)
      std::memcpy(value, &answer, sizeof answer);
    if (length != nullptr)
      *length = sizeof answer;
    return SQL_SUCCESS;
  });
}

// ---------------------------------------------------------------------------------------
// Connecting

SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
                             SQLSMALLINT user_length, SQLCHAR* /*password*/,
                             SQLSMALLINT /*password_length*/) {
  TDriverConnection* c = Dbc(dbc);
  // An engine error while connecting is reported as 08001, the state for a failed connection. An
  // EOdbcError, such as 08002, keeps its own.
  return Guard(
      c->diag,
      [&]() -> SQLRETURN {
        // A null name becomes an empty one and leads to the text DSN={};, for which OpenConnection
        // looks nothing up.
        const std::string name = Str(dsn, dsn_length).value_or("");
        std::string text = "DSN={" + name + "};";
        // Only the user name is passed on; the password argument is not used.
        if (const auto u = Str(user, user_length); u && !u->empty())
          text += "UID={" + *u + "};";
        OpenConnection(*c, text);
        return SQL_SUCCESS;
      },
      "08001");
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND /*window*/, SQLCHAR* in,
                                   SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_max,
                                   SQLSMALLINT* out_length, SQLUSMALLINT /*completion*/) {
  TDriverConnection* c = Dbc(dbc);
  return Guard(
      c->diag,
      [&]() -> SQLRETURN {
        const std::string text = Str(in, in_length).value_or("");
        OpenConnection(*c, text);
        // Returns the string as the application gave it, without the attributes read from
        // odbc.ini. The connection is already open at this point, so a short buffer costs only a
        // warning.
        return WriteName(text, out, out_max, out_length, c->diag);
      },
      "08001");
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
  TDriverConnection* c = Dbc(dbc);
  return Guard(c->diag, [&]() -> SQLRETURN {
    // Cursors go first because a live result still reads through the connection that Close is
    // about to end. The statements stay allocated.
    for (TDriverStatement* s : c->statements)
      s->CloseCursor();
    c->Close();
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT info_type, SQLPOINTER value,
                             SQLSMALLINT buffer_length, SQLSMALLINT* length) {
  TDriverConnection* c = Dbc(dbc);
  return Guard(c->diag, [&]() -> SQLRETURN {
    return GetInfo(*c, info_type, value, buffer_length, length, c->diag);
  });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT function_id, SQLUSMALLINT* supported) {
  return Guard(Dbc(dbc)->diag, [&]() -> SQLRETURN {
    GetFunctions(function_id, supported);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
  // For an environment the function calls itself for each connection, so each one runs under its
  // own Guard and keeps its own records.
  if (handle_type == SQL_HANDLE_ENV) {
    TDriverEnv* env = Env(handle);
    return Guard(env->diag, [&]() -> SQLRETURN {
      for (TDriverConnection* c : env->connections) {
        // Guard adds a record whenever it returns SQL_ERROR, so front() has something to return.
        // The loop stops at the first failure: connections before it have ended their transaction,
        // those after it are untouched. The connection's record is copied to the environment, the
        // handle the application will ask.
        if (SQLEndTran(SQL_HANDLE_DBC, c, completion) == SQL_ERROR)
          throw EOdbcError(c->diag.Records().front().state, c->diag.Records().front().message);
      }
      return SQL_SUCCESS;
    });
  }
  if (handle_type != SQL_HANDLE_DBC)
    return SQL_INVALID_HANDLE;
  TDriverConnection* c = Dbc(handle);
  return Guard(c->diag, [&]() -> SQLRETURN {
    // Checked before the cursors are closed, so a wrong code changes nothing.
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK)
      throw EOdbcError("HY012", "Invalid transaction operation code");
    // The cursors are closed before the transaction ends, for commit and rollback alike, as
    // SQLGetInfo announces with SQL_CB_CLOSE.
    for (TDriverStatement* s : c->statements)
      s->CloseCursor();
    c->EndTransaction(completion == SQL_COMMIT);
    return SQL_SUCCESS;
  });
}

// ---------------------------------------------------------------------------------------
// Statements

SQLRETURN SQL_API SQLPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    s->Prepare(Str(text, length).value_or(""));
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT statement) {
  TDriverStatement* s = Stmt(statement);
  // The result can be SQL_NEED_DATA; the application then goes on with SQLParamData and
  // SQLPutData, and the statement has not run yet.
  return Guard(s->diag, [&]() -> SQLRETURN { return s->Execute(); });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // Both steps run under one Guard, so records left by Prepare are not cleared before Execute.
    // If Prepare throws, nothing is run.
    s->Prepare(Str(text, length).value_or(""));
    return s->Execute();
  });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC dbc, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                               SQLINTEGER out_max, SQLINTEGER* out_length) {
  TDriverConnection* c = Dbc(dbc);
  return Guard(c->diag, [&]() -> SQLRETURN {
    SQLLEN full = 0;
    // The text comes back unchanged; the rewriting of '?' markers for the engine is not shown to
    // the application. The length argument is 32 bits wide here, so WriteName does not fit.
    const SQLRETURN rc = CopyString(Str(in, in_length).value_or(""), out, out_max, &full, c->diag);
    if (out_length != nullptr)
      *out_length = static_cast<SQLINTEGER>(full);
    return rc;
  });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT io_type,
                                   SQLSMALLINT c_type, SQLSMALLINT sql_type,
                                   SQLULEN /*column_size*/, SQLSMALLINT /*digits*/,
                                   SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    if (number < 1)
      throw EOdbcError("07009", "Invalid descriptor index");
    // Output and input-output parameters are refused when they are bound, before a statement runs
    // with them.
    if (io_type != SQL_PARAM_INPUT)
      throw EOdbcError("HYC00", "Optional feature not implemented: output parameters");
    // Parameters may be bound in any order. Binding number 3 first makes three entries, of which 1
    // and 2 hold defaults until they are bound.
    if (s->params.size() < number)
      s->params.resize(number);
    // Only addresses are stored and no value is read here, so the buffers must still be valid when
    // the statement runs.
    TBoundParam& p = s->params[number - 1u];
    p.c_type = c_type;
    p.sql_type = sql_type;
    p.value = value;
    p.buffer_length = buffer_length;
    p.indicator = indicator;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT statement, SQLSMALLINT* count) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    if (count != nullptr)
      *count = static_cast<SQLSMALLINT>(s->ParamCount());
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT statement, SQLPOINTER* token) {
  TDriverStatement* s = Stmt(statement);
  // Once the last parameter has arrived this call runs the statement, so errors of the execution
  // can surface here and not in SQLExecute.
  return Guard(s->diag, [&]() -> SQLRETURN { return s->ParamData(token); });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    s->PutData(data, length);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // Zero columns is how an application tells a statement without a result from a query.
    if (count != nullptr)
      *count = s->HasResult() ? static_cast<SQLSMALLINT>(s->Columns().size()) : 0;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT name_max, SQLSMALLINT* name_length,
                                 SQLSMALLINT* data_type, SQLULEN* size, SQLSMALLINT* decimals,
                                 SQLSMALLINT* nullable) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // Throws for a bad column number before an output argument is written. Each output is optional
    // and skipped when null.
    const TResultColumn& c = ColumnOf(*s, column);
    if (data_type != nullptr)
      *data_type = c.sql_type;
    if (size != nullptr)
      *size = c.size;
    if (decimals != nullptr)
      *decimals = c.decimals;
    if (nullable != nullptr)
      *nullable = c.nullable;
    // The name comes last because its return code is the call's own: a name that is cut gives
    // SQL_SUCCESS_WITH_INFO while the other values are already delivered.
    return WriteName(c.name, name, name_max, name_length, s->diag);
  });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT text_max, SQLSMALLINT* text_length,
                                  SQLLEN* number) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // The column count belongs to the whole result, so it is answered before ColumnOf, which would
    // refuse column 0 or a statement without columns.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
      if (number != nullptr)
        *number = static_cast<SQLLEN>(s->HasResult() ? s->Columns().size() : 0);
      return SQL_SUCCESS;
    }
    const TResultColumn& c = ColumnOf(*s, column);
    // ODBC returns text and numbers of this function through different arguments. These two
    // helpers keep them apart, so a case below only picks a value.
    auto put_text = [&](const std::string& value) -> SQLRETURN {
      return WriteName(value, static_cast<SQLCHAR*>(text), text_max, text_length, s->diag);
    };
    auto put_number = [&](SQLLEN value) -> SQLRETURN {
      if (number != nullptr)
        *number = value;
      return SQL_SUCCESS;
    };
    switch (field) {
      // Label, name and base column name get one answer, since the described column stores a
      // single name.
      case SQL_DESC_NAME:
      case SQL_DESC_LABEL:
      case SQL_DESC_BASE_COLUMN_NAME:
      case SQL_COLUMN_NAME:
        return put_text(c.name);
      case SQL_DESC_TABLE_NAME:
      case SQL_DESC_BASE_TABLE_NAME:
        return put_text(c.table);
      case SQL_DESC_CATALOG_NAME:
        return put_text(s->connection->folder);
      case SQL_DESC_SCHEMA_NAME:
      case SQL_DESC_LITERAL_PREFIX:
      case SQL_DESC_LITERAL_SUFFIX:
        return put_text("");
      case SQL_DESC_TYPE_NAME:
      case SQL_DESC_LOCAL_TYPE_NAME:
        return put_text(TypeName(c.sql_type));
      // The verbose type puts dates, times and timestamps together under SQL_DATETIME;
      // SQL_DESC_CONCISE_TYPE below tells them apart.
      case SQL_DESC_TYPE:
        return put_number(c.sql_type == SQL_TYPE_DATE || c.sql_type == SQL_TYPE_TIME ||
                                  c.sql_type == SQL_TYPE_TIMESTAMP
                              ? SQL_DATETIME
                              : c.sql_type);
      case SQL_DESC_CONCISE_TYPE:
        return put_number(c.sql_type);
      case SQL_DESC_LENGTH:
      case SQL_DESC_PRECISION:
      case SQL_COLUMN_PRECISION:
      case SQL_COLUMN_LENGTH:
        return put_number(static_cast<SQLLEN>(c.size));
      case SQL_DESC_OCTET_LENGTH:
        return put_number(static_cast<SQLLEN>(c.size));
      case SQL_DESC_DISPLAY_SIZE:
        return put_number(DisplaySize(c));
      case SQL_DESC_SCALE:
      case SQL_COLUMN_SCALE:
        return put_number(c.decimals);
      case SQL_DESC_NULLABLE:
      case SQL_COLUMN_NULLABLE:
        return put_number(c.nullable);
      // ODBC wants SQL_TRUE for columns that are not numeric, so only the signed number types
      // answer SQL_FALSE.
      case SQL_DESC_UNSIGNED:
        return put_number(IsNumeric(c.sql_type) ? SQL_FALSE : SQL_TRUE);
      case SQL_DESC_AUTO_UNIQUE_VALUE:
      case SQL_DESC_FIXED_PREC_SCALE:
        return put_number(SQL_FALSE);
      case SQL_DESC_CASE_SENSITIVE:
        return put_number(IsNumeric(c.sql_type) ? SQL_FALSE : SQL_TRUE);
      case SQL_DESC_SEARCHABLE:
        return put_number(SQL_PRED_SEARCHABLE);
      case SQL_DESC_UPDATABLE:
        return put_number(SQL_ATTR_READWRITE_UNKNOWN);
      // Sizes of numbers count decimal digits, hence 10; for other types the radix does not apply
      // and is 0.
      case SQL_DESC_NUM_PREC_RADIX:
        return put_number(IsNumeric(c.sql_type) ? 10 : 0);
      case SQL_DESC_UNNAMED:
        return put_number(c.name.empty() ? SQL_UNNAMED : SQL_NAMED);
      default:
        throw EOdbcError("HY091", "Invalid descriptor field identifier");
    }
  });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    if (column < 1)
      throw EOdbcError("07009", "Invalid descriptor index");
    // Columns may be bound in any order; the gaps get null pointers, and FetchRow skips them.
    if (s->bindings.size() < column)
      s->bindings.resize(column);
    // Null for both `value` and `indicator` unbinds this one column. The entry stays in the list,
    // so the positions of the others do not move.
    s->bindings[column - 1u] = {c_type, value, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN { return FetchRow(*s); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN /*offset*/) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // With SQL_FETCH_NEXT the call equals SQLFetch, and the offset has no meaning. Other
    // orientations are refused before the cursor moves.
    if (orientation != SQL_FETCH_NEXT)
      throw EOdbcError("HY106", "Fetch type out of range: the cursor is forward-only");
    return FetchRow(*s);
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // The statement keeps the reading position per column, so a long value can be fetched in
    // pieces by repeated calls.
    return s->GetData(column, c_type, value, buffer_length, indicator);
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT statement, SQLLEN* count) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    if (count != nullptr)
      *count = s->RowCount();
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // SQLFreeStmt with SQL_CLOSE accepts a statement without an open cursor, whereas this call
    // must report 24000 for it.
    if (!s->HasResult())
      throw EOdbcError("24000", "Invalid cursor state");
    s->CloseCursor();
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // A statement has one result at most, so moving on ends it: the cursor is closed and the
    // answer is SQL_NO_DATA each time.
    s->CloseCursor();
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT statement) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // Cancelling closes the cursor like SQL_CLOSE does and is no error when none is open.
    s->CloseCursor();
    return SQL_SUCCESS;
  });
}

// ---------------------------------------------------------------------------------------
// Catalog

SQLRETURN SQL_API SQLTables(SQLHSTMT statement, SQLCHAR* /*catalog*/, SQLSMALLINT /*cl*/,
                            SQLCHAR* /*schema*/, SQLSMALLINT /*sl*/, SQLCHAR* table,
                            SQLSMALLINT table_length, SQLCHAR* types, SQLSMALLINT types_length) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // Catalog and schema are ignored, because a connection sees one folder. A filter passed as
    // null arrives as "no value" and not as an empty text.
    ListTables(*s, Str(table, table_length), Str(types, types_length));
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT statement, SQLCHAR* /*catalog*/, SQLSMALLINT /*cl*/,
                             SQLCHAR* /*schema*/, SQLSMALLINT /*sl*/, SQLCHAR* table,
                             SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    ListColumns(*s, Str(table, table_length), Str(column, column_length));
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT statement, SQLCHAR* /*catalog*/, SQLSMALLINT /*cl*/,
                                SQLCHAR* /*schema*/, SQLSMALLINT /*sl*/, SQLCHAR* table,
                                SQLSMALLINT table_length, SQLUSMALLINT unique,
                                SQLUSMALLINT /*reserved*/) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    const auto name = Str(table, table_length);
    // Unlike in SQLTables and SQLColumns, the table is required: the listing is for one table and
    // not for a pattern.
    if (!name)
      throw EOdbcError("HY009", "Invalid use of null pointer: a table name is required");
    // Only SQL_INDEX_UNIQUE narrows the listing; another value asks for all indexes.
    ListStatistics(*s, *name, unique == SQL_INDEX_UNIQUE);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT statement, SQLSMALLINT data_type) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    ListTypeInfo(*s, data_type);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                 SQLCHAR*, SQLSMALLINT) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    // The table name is not passed on, so the answer cannot depend on it. SQLSpecialColumns below
    // works the same way.
    ListPrimaryKeys(*s);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT statement, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT,
                                    SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                    SQLUSMALLINT) {
  TDriverStatement* s = Stmt(statement);
  return Guard(s->diag, [&]() -> SQLRETURN {
    ListSpecialColumns(*s);
    return SQL_SUCCESS;
  });
}

// ---------------------------------------------------------------------------------------
// Diagnostics

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT message_max, SQLSMALLINT* message_length) {
  TDiagnostics* diag = DiagOf(handle_type, handle);
  if (diag == nullptr)
    return SQL_INVALID_HANDLE;
  if (record < 1)
    return SQL_ERROR;
  // Records count from 1. Applications read them in a loop with rising numbers, and SQL_NO_DATA is
  // what ends it.
  if (static_cast<std::size_t>(record) > diag->Records().size())
    return SQL_NO_DATA;
  const TDiagRecord& r = diag->Records()[static_cast<std::size_t>(record - 1)];
  // Copies the five characters and the terminator. The code relies on each SQLSTATE in the driver
  // being exactly five characters, and the application's buffer must hold six bytes.
  if (state != nullptr)
    std::memcpy(state, r.state.c_str(), 6);
  if (native != nullptr)
    *native = r.native;
  // Truncating a message must not add a record to the list being read.
  TDiagnostics scratch;
  return WriteName(r.message, message, message_max, message_length, scratch);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT info_max,
                                  SQLSMALLINT* info_length) {
  TDiagnostics* diag = DiagOf(handle_type, handle);
  if (diag == nullptr)
    return SQL_INVALID_HANDLE;
  TDiagnostics scratch;
  // Copies the first `size` bytes of a SQLLEN, which on a little-endian platform are its low
  // bytes: the value 3 with size 4 arrives as a 32-bit 3.
  auto put_number = [&](SQLLEN value, std::size_t size) -> SQLRETURN {
    if (info != nullptr)
      std::memcpy(info, &value, size);
    return SQL_SUCCESS;
  };
  // These fields describe the whole handle, so they are answered before the record number is
  // checked; applications ask for them with record 0.
  switch (field) {
    case SQL_DIAG_NUMBER:
      return put_number(static_cast<SQLLEN>(diag->Records().size()), sizeof(SQLINTEGER));
    case SQL_DIAG_ROW_COUNT:
      // Only statements have a row count; other handles answer 0 and must not be cast to a
      // statement.
      return put_number(handle_type == SQL_HANDLE_STMT ? Stmt(handle)->RowCount() : 0,
                        sizeof(SQLLEN));
    case SQL_DIAG_RETURNCODE:
      return put_number(diag->Records().empty() ? SQL_SUCCESS : SQL_ERROR, sizeof(SQLRETURN));
    default:
      break;
  }
  if (record < 1 || static_cast<std::size_t>(record) > diag->Records().size())
    return SQL_NO_DATA;
  const TDiagRecord& r = diag->Records()[static_cast<std::size_t>(record - 1)];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return WriteName(r.state, static_cast<SQLCHAR*>(info), info_max, info_length, scratch);
    case SQL_DIAG_MESSAGE_TEXT:
      return WriteName(r.message, static_cast<SQLCHAR*>(info), info_max, info_length, scratch);
    case SQL_DIAG_NATIVE:
      return put_number(r.native, sizeof(SQLINTEGER));
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      // States that start with IM are defined by ODBC itself, the others count as standard SQL:
      // IM001 gives "ODBC 3.0" and 08001 gives "ISO 9075".
      return WriteName(r.state.rfind("IM", 0) == 0 ? "ODBC 3.0" : "ISO 9075",
                       static_cast<SQLCHAR*>(info), info_max, info_length, scratch);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return WriteName("", static_cast<SQLCHAR*>(info), info_max, info_length, scratch);
    default:
      return SQL_ERROR;
  }
}

// ---------------------------------------------------------------------------------------
// Declared so that an application gets a clear "not supported" from the driver itself.

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT statement, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*,
                                   SQLSMALLINT*, SQLSMALLINT*) {
  // The functions from here on are missing from kSupported, so SQLGetFunctions reports them as not
  // available. One that gets a real body must be added there, and must then run under Guard.
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                 SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                 SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                SQLCHAR*, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                      SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                     SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                      SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT statement, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
  // Agrees with the zero that SQLGetInfo gives for SQL_POS_OPERATIONS.
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT statement, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT statement, SQLCHAR*, SQLSMALLINT) {
  return NotSupported(Stmt(statement)->diag);
}

SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC dbc, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                   SQLSMALLINT*) {
  // This call works on a connection, so unlike the ones above it leaves its record there.
  return NotSupported(Dbc(dbc)->diag);
}

}  // extern "C"
