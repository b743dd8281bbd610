#pragma once

// The one door to the ODBC driver manager. The library (unixODBC's libodbc.so.2 by default) is
// loaded at run time with dlopen and each entry point is looked up by name; nothing in the
// build links it and no ODBC header is included: the few types and constants the client uses
// are declared here, with the sizes of the 64-bit driver manager (SQLLEN is 64 bits).
//
// A missing library fails only when a connection is opened ("Cannot load client library: "
// + name). One TODBCAPI per connection; it stays loaded while the connection lives.

#include <cstdint>
#include <string>

namespace xb {

namespace odbc {

using SQLHANDLE = void*;
using SQLRETURN = std::int16_t;
using SQLSMALLINT = std::int16_t;
using SQLUSMALLINT = std::uint16_t;
using SQLINTEGER = std::int32_t;
using SQLLEN = std::int64_t;
using SQLULEN = std::uint64_t;
using SQLPOINTER = void*;
using SQLCHAR = unsigned char;

inline constexpr SQLRETURN kSuccess = 0;
inline constexpr SQLRETURN kSuccessWithInfo = 1;
inline constexpr SQLRETURN kNoData = 100;
inline constexpr SQLRETURN kError = -1;
inline constexpr SQLRETURN kInvalidHandle = -2;
inline constexpr SQLRETURN kNeedData = 99;

inline constexpr SQLSMALLINT kHandleEnv = 1;
inline constexpr SQLSMALLINT kHandleDbc = 2;
inline constexpr SQLSMALLINT kHandleStmt = 3;

inline constexpr SQLINTEGER kAttrOdbcVersion = 200;
inline constexpr SQLINTEGER kOdbcVersion3 = 3;
inline constexpr SQLINTEGER kAttrAutoCommit = 102;
inline constexpr SQLINTEGER kAttrLoginTimeout = 103;
inline constexpr SQLULEN kAutoCommitOff = 0;
inline constexpr SQLULEN kAutoCommitOn = 1;
inline constexpr SQLSMALLINT kCommit = 0;
inline constexpr SQLSMALLINT kRollback = 1;
inline constexpr SQLUSMALLINT kDriverNoPrompt = 0;
inline constexpr SQLUSMALLINT kClose = 0;
inline constexpr SQLINTEGER kNts = -3;
inline constexpr SQLLEN kNullData = -1;
inline constexpr SQLSMALLINT kParamInput = 1;

// Info types of SQLGetInfo.
inline constexpr SQLUSMALLINT kInfoDbmsName = 17;
inline constexpr SQLUSMALLINT kInfoDbmsVer = 18;
inline constexpr SQLUSMALLINT kInfoDriverName = 6;
inline constexpr SQLUSMALLINT kInfoDriverVer = 7;

// SQL data types (concise) and C types.
inline constexpr SQLSMALLINT kSqlChar = 1;
inline constexpr SQLSMALLINT kSqlNumeric = 2;
inline constexpr SQLSMALLINT kSqlDecimal = 3;
inline constexpr SQLSMALLINT kSqlInteger = 4;
inline constexpr SQLSMALLINT kSqlSmallint = 5;
inline constexpr SQLSMALLINT kSqlFloat = 6;
inline constexpr SQLSMALLINT kSqlReal = 7;
inline constexpr SQLSMALLINT kSqlDouble = 8;
inline constexpr SQLSMALLINT kSqlDate = 9;  // ODBC 2
inline constexpr SQLSMALLINT kSqlTime = 10;
inline constexpr SQLSMALLINT kSqlTimestamp = 11;
inline constexpr SQLSMALLINT kSqlVarchar = 12;
inline constexpr SQLSMALLINT kSqlTypeDate = 91;
inline constexpr SQLSMALLINT kSqlTypeTime = 92;
inline constexpr SQLSMALLINT kSqlTypeTimestamp = 93;
inline constexpr SQLSMALLINT kSqlLongVarchar = -1;
inline constexpr SQLSMALLINT kSqlBinary = -2;
inline constexpr SQLSMALLINT kSqlVarBinary = -3;
inline constexpr SQLSMALLINT kSqlLongVarBinary = -4;
inline constexpr SQLSMALLINT kSqlBigint = -5;
inline constexpr SQLSMALLINT kSqlTinyint = -6;
inline constexpr SQLSMALLINT kSqlBit = -7;
inline constexpr SQLSMALLINT kSqlWChar = -8;
inline constexpr SQLSMALLINT kSqlWVarchar = -9;
inline constexpr SQLSMALLINT kSqlWLongVarchar = -10;

inline constexpr SQLSMALLINT kCChar = 1;
inline constexpr SQLSMALLINT kCDouble = 8;
inline constexpr SQLSMALLINT kCBit = -7;
inline constexpr SQLSMALLINT kCSBigint = -25;
inline constexpr SQLSMALLINT kCBinary = -2;
inline constexpr SQLSMALLINT kCTypeTimestamp = 93;

struct TimestampStruct {
  SQLSMALLINT year;
  SQLUSMALLINT month;
  SQLUSMALLINT day;
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  std::uint32_t fraction;  // nanoseconds
};

}  // namespace odbc

// X(name, return type, parameter types): the entry points the client calls.
// clang-format off
#define XB_ODBC_ENTRY_POINTS(X)                                                                   \
  X(SQLAllocHandle, SQLRETURN, (SQLSMALLINT, SQLHANDLE, SQLHANDLE*))                              \
  X(SQLFreeHandle, SQLRETURN, (SQLSMALLINT, SQLHANDLE))                                           \
  X(SQLSetEnvAttr, SQLRETURN, (SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER))                    \
  X(SQLSetConnectAttr, SQLRETURN, (SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER))                \
  X(SQLDriverConnect, SQLRETURN, (SQLHANDLE, void*, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,  \
                                  SQLSMALLINT*, SQLUSMALLINT))                                    \
  X(SQLDisconnect, SQLRETURN, (SQLHANDLE))                                                        \
  X(SQLGetInfo, SQLRETURN, (SQLHANDLE, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*))      \
  X(SQLEndTran, SQLRETURN, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT))                                 \
  X(SQLPrepare, SQLRETURN, (SQLHANDLE, SQLCHAR*, SQLINTEGER))                                     \
  X(SQLExecute, SQLRETURN, (SQLHANDLE))                                                           \
  X(SQLBindParameter, SQLRETURN, (SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT,  \
                                  SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*))             \
  X(SQLNumResultCols, SQLRETURN, (SQLHANDLE, SQLSMALLINT*))                                       \
  X(SQLDescribeCol, SQLRETURN, (SQLHANDLE, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,     \
                                SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*))              \
  X(SQLFetch, SQLRETURN, (SQLHANDLE))                                                             \
  X(SQLGetData, SQLRETURN, (SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*))   \
  X(SQLRowCount, SQLRETURN, (SQLHANDLE, SQLLEN*))                                                 \
  X(SQLFreeStmt, SQLRETURN, (SQLHANDLE, SQLUSMALLINT))                                            \
  X(SQLGetDiagRec, SQLRETURN, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,        \
                               SQLCHAR*, SQLSMALLINT, SQLSMALLINT*))                              \
  X(SQLTables, SQLRETURN, (SQLHANDLE, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,     \
                           SQLSMALLINT, SQLCHAR*, SQLSMALLINT))                                   \
  X(SQLColumns, SQLRETURN, (SQLHANDLE, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,    \
                            SQLSMALLINT, SQLCHAR*, SQLSMALLINT))
// clang-format on

class TODBCAPI {
 public:
  // Loads `library` (a file name the dynamic loader finds, or a path). Raises Exception
  // "Cannot load client library: " + library when it cannot, and "ODBC function %s is missing
  // from " + library for an entry point it lacks.
  explicit TODBCAPI(const std::string& library);
  ~TODBCAPI();
  TODBCAPI(const TODBCAPI&) = delete;
  TODBCAPI& operator=(const TODBCAPI&) = delete;

  const std::string& LibraryName() const { return library_; }

  // The diagnostics of `handle` as one text: each record "[STATE] message", joined by "; ".
  std::string Diagnostics(odbc::SQLSMALLINT handle_type, odbc::SQLHANDLE handle);
  // Raises EODBCError with the diagnostics of `handle` unless `rc` is a success.
  void Check(odbc::SQLRETURN rc, odbc::SQLSMALLINT handle_type, odbc::SQLHANDLE handle);

  // The entry points, typed; set by the constructor.
  using SQLRETURN = odbc::SQLRETURN;
  using SQLSMALLINT = odbc::SQLSMALLINT;
  using SQLUSMALLINT = odbc::SQLUSMALLINT;
  using SQLINTEGER = odbc::SQLINTEGER;
  using SQLLEN = odbc::SQLLEN;
  using SQLULEN = odbc::SQLULEN;
  using SQLHANDLE = odbc::SQLHANDLE;
  using SQLPOINTER = odbc::SQLPOINTER;
  using SQLCHAR = odbc::SQLCHAR;
#define XB_ODBC_MEMBER(name, ret, params) ret(*name) params = nullptr;
  XB_ODBC_ENTRY_POINTS(XB_ODBC_MEMBER)
#undef XB_ODBC_MEMBER

 private:
  std::string library_;     // as given
  void* handle_ = nullptr;  // dlopen handle; owned
};

}  // namespace xb
