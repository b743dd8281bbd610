/*
 * Answers an application's questions about the driver: what it is, how it behaves and which ODBC
 * functions it implements. GetInfo asks Answer for a value, and the variant type of that value
 * decides how it reaches the application: text goes through CopyString, numbers are copied as two
 * or four bytes. SupportsFunction and GetFunctions both read the kSupported table, so a function
 * that gains or loses its implementation needs a change there. The folder and data source name
 * come from the connection and the other answers are constants, some of which describe behaviour
 * coded in the entry points and must change with it.
 */
#include "odbcdriver/driver_info.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

namespace xb::odbcdriver {

namespace {

// The functions with a real implementation; every other exported one answers HYC00.
constexpr SQLUSMALLINT kSupported[] = {
    SQL_API_SQLALLOCHANDLE,    SQL_API_SQLFREEHANDLE,     SQL_API_SQLFREESTMT,
    SQL_API_SQLSETENVATTR,     SQL_API_SQLGETENVATTR,     SQL_API_SQLCONNECT,
    SQL_API_SQLDRIVERCONNECT,  SQL_API_SQLDISCONNECT,     SQL_API_SQLSETCONNECTATTR,
    SQL_API_SQLGETCONNECTATTR, SQL_API_SQLGETINFO,        SQL_API_SQLGETFUNCTIONS,
    SQL_API_SQLSETSTMTATTR,    SQL_API_SQLGETSTMTATTR,    SQL_API_SQLPREPARE,
    SQL_API_SQLEXECUTE,        SQL_API_SQLEXECDIRECT,     SQL_API_SQLBINDPARAMETER,
    SQL_API_SQLNUMPARAMS,      SQL_API_SQLPARAMDATA,      SQL_API_SQLPUTDATA,
    SQL_API_SQLNUMRESULTCOLS,  SQL_API_SQLDESCRIBECOL,    SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLBINDCOL,        SQL_API_SQLFETCH,          SQL_API_SQLFETCHSCROLL,
    SQL_API_SQLGETDATA,        SQL_API_SQLROWCOUNT,       SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLMORERESULTS,    SQL_API_SQLENDTRAN,        SQL_API_SQLTABLES,
    SQL_API_SQLCOLUMNS,        SQL_API_SQLSTATISTICS,     SQL_API_SQLGETTYPEINFO,
    SQL_API_SQLPRIMARYKEYS,    SQL_API_SQLSPECIALCOLUMNS, SQL_API_SQLGETDIAGREC,
    SQL_API_SQLGETDIAGFIELD,   SQL_API_SQLCANCEL,         SQL_API_SQLNATIVESQL,
};

using TInfoValue = std::variant<std::string, SQLUSMALLINT, SQLUINTEGER>;

// Returns false and leaves `out` alone for a type it does not know, which GetInfo turns into
// HY096. The variant alternative assigned here fixes how many bytes GetInfo writes, so
// SQLUSMALLINT or SQLUINTEGER must match the width ODBC defines for the type: four bytes written
// into an application's two-byte variable would overwrite its neighbour.
bool Answer(const TDriverConnection& c, SQLUSMALLINT type, TInfoValue& out) {
  switch (type) {
    case SQL_DRIVER_NAME:
      out = std::string("libdbfodbc.so");
      return true;
    case SQL_DRIVER_VER:
      out = std::string("01.00.0000");
      return true;
    case SQL_DRIVER_ODBC_VER:
    case SQL_ODBC_VER:
      out = std::string("03.00");
      return true;
    case SQL_DBMS_NAME:
      out = std::string("DBF");
      return true;
    case SQL_DBMS_VER:
      out = std::string("01.00.0000");
      return true;
    case SQL_DATABASE_NAME:
    case SQL_SERVER_NAME:
      out = c.folder;
      return true;
    case SQL_DATA_SOURCE_NAME:
      out = c.dsn;
      return true;
    case SQL_USER_NAME:
    case SQL_KEYWORDS:
    case SQL_SCHEMA_TERM:
    case SQL_PROCEDURE_TERM:
    case SQL_SPECIAL_CHARACTERS:
      out = std::string();
      return true;
    case SQL_CATALOG_TERM:
      out = std::string("folder");
      return true;
    case SQL_TABLE_TERM:
      out = std::string("table");
      return true;
    case SQL_IDENTIFIER_QUOTE_CHAR:
      out = std::string("\"");
      return true;
    case SQL_SEARCH_PATTERN_ESCAPE:
      out = std::string("\\");
      return true;
    case SQL_CATALOG_NAME_SEPARATOR:
      out = std::string(".");
      return true;
    // ODBC defines these yes-or-no answers as the strings "Y" and "N", so they must not become
    // numbers.
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_PROCEDURES:
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_MULT_RESULT_SETS:
    case SQL_OUTER_JOINS:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_DESCRIBE_PARAMETER:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
    case SQL_INTEGRITY:
    case SQL_CATALOG_NAME:
      out = std::string("N");
      return true;
    case SQL_COLUMN_ALIAS:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_LIKE_ESCAPE_CLAUSE:
    case SQL_MULTIPLE_ACTIVE_TXN:
      out = std::string("Y");
      return true;
    case SQL_TXN_CAPABLE:
      out = SQLUSMALLINT{SQL_TC_ALL};
      return true;
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_TXN_ISOLATION_OPTION:
      out = SQLUINTEGER{SQL_TXN_SERIALIZABLE};
      return true;
    // SQLEndTran closes the cursors of the connection's statements on commit and on rollback
    // alike; these answers tell the application to expect that.
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      out = SQLUSMALLINT{SQL_CB_CLOSE};
      return true;
    case SQL_GETDATA_EXTENSIONS:
      out = SQLUINTEGER{SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND};
      return true;
    case SQL_SCROLL_OPTIONS:
      out = SQLUINTEGER{SQL_SO_FORWARD_ONLY};
      return true;
    // SQL_CA1_NEXT alone matches SQLFetchScroll, which refuses an orientation other than
    // SQL_FETCH_NEXT.
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      out = SQLUINTEGER{SQL_CA1_NEXT};
      return true;
    // In the bitmask types zero claims none of the abilities; in the SQL_MAX_ types it means that
    // there is no limit or that it is unknown. These are four-byte answers; the two-byte zeros
    // have their own group below.
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_BOOKMARK_PERSISTENCE:
    case SQL_ASYNC_MODE:
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
    case SQL_STATIC_SENSITIVITY:
    case SQL_SCHEMA_USAGE:
    case SQL_CATALOG_USAGE:
    case SQL_SUBQUERIES:
    case SQL_UNION:
    case SQL_POS_OPERATIONS:
    case SQL_LOCK_TYPES:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
    case SQL_CONVERT_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_MAX_BINARY_LITERAL_LEN:
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_MAX_INDEX_SIZE:
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_STATEMENT_LEN:
    case SQL_OJ_CAPABILITIES:
    case SQL_PARAM_ARRAY_ROW_COUNTS:
    case SQL_PARAM_ARRAY_SELECTS:
    case SQL_DATETIME_LITERALS:
    case SQL_AGGREGATE_FUNCTIONS:
    case SQL_DDL_INDEX:
    case SQL_SQL92_PREDICATES:
    case SQL_SQL92_VALUE_EXPRESSIONS:
    case SQL_CONVERT_VARCHAR:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
      out = SQLUINTEGER{0};
      return true;
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_TABLES_IN_SELECT:
    case SQL_MAX_USER_NAME_LEN:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_ACTIVE_ENVIRONMENTS:
      out = SQLUSMALLINT{0};
      return true;
    case SQL_MAX_COLUMNS_IN_TABLE:
      out = SQLUSMALLINT{255};
      return true;
    case SQL_MAX_COLUMN_NAME_LEN:
      // dBase 7 field names are 31 bytes; the others' 10.
      out = SQLUSMALLINT{31};
      return true;
    case SQL_MAX_TABLE_NAME_LEN:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
      out = SQLUSMALLINT{255};
      return true;
    case SQL_MAX_IDENTIFIER_LEN:
      out = SQLUSMALLINT{128};
      return true;
    case SQL_IDENTIFIER_CASE:
    case SQL_QUOTED_IDENTIFIER_CASE:
      out = SQLUSMALLINT{SQL_IC_MIXED};
      return true;
    case SQL_NULL_COLLATION:
      out = SQLUSMALLINT{SQL_NC_LOW};
      return true;
    case SQL_CONCAT_NULL_BEHAVIOR:
      out = SQLUSMALLINT{SQL_CB_NULL};
      return true;
    case SQL_CORRELATION_NAME:
      out = SQLUSMALLINT{SQL_CN_ANY};
      return true;
    case SQL_NON_NULLABLE_COLUMNS:
      out = SQLUSMALLINT{SQL_NNC_NON_NULL};
      return true;
    case SQL_GROUP_BY:
      out = SQLUSMALLINT{SQL_GB_GROUP_BY_CONTAINS_SELECT};
      return true;
    case SQL_FILE_USAGE:
      out = SQLUSMALLINT{SQL_FILE_TABLE};
      return true;
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      out = SQLUINTEGER{SQL_OIC_CORE};
      return true;
    case SQL_SQL_CONFORMANCE:
      out = SQLUINTEGER{SQL_SC_SQL92_ENTRY};
      return true;
    case SQL_ODBC_API_CONFORMANCE:
      out = SQLUSMALLINT{SQL_OAC_LEVEL1};
      return true;
    case SQL_ODBC_SQL_CONFORMANCE:
      out = SQLUSMALLINT{SQL_OSC_MINIMUM};
      return true;
    case SQL_CURSOR_SENSITIVITY:
      out = SQLUINTEGER{SQL_INSENSITIVE};
      return true;
    case SQL_BATCH_SUPPORT:
    case SQL_BATCH_ROW_COUNT:
      out = SQLUINTEGER{0};
      return true;
    default:
      return false;
  }
}

}  // namespace

// The length is stored before anything is copied, so the application learns the size it needs even
// when the text is cut or has no buffer.
SQLRETURN CopyString(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length, SQLLEN* length,
                     TDiagnostics& diag) {
  if (length != nullptr)
    *length = static_cast<SQLLEN>(text.size());
  // A zero or negative size has no room even for the terminator, and taking 1 from it below would
  // wrap or go negative, so nothing is written. Only an empty text counts as fully delivered in
  // this case.
  if (buffer == nullptr || buffer_length <= 0)
    return text.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  // One byte is kept for the terminator. With "folder" and a buffer of 4, n is min(6, 3) = 3: the
  // buffer gets "fol" and a zero, `length` says 6, and since 3 < 6 the cut is reported as 01004. A
  // buffer of 7 takes the whole text.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(buffer_length) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  if (n < text.size()) {
    diag.Add("01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN GetInfo(const TDriverConnection& connection, SQLUSMALLINT info_type, SQLPOINTER value,
                  SQLSMALLINT buffer_length, SQLSMALLINT* string_length, TDiagnostics& diag) {
  TInfoValue answer;
  // The exception leaves before the output arguments are touched; Guard in the entry points makes
  // it a diagnostic record.
  if (!Answer(connection, info_type, answer))
    throw EOdbcError("HY096", "Information type out of range: " + std::to_string(info_type));
  if (const auto* s = std::get_if<std::string>(&answer)) {
    SQLLEN full = 0;
    // CopyString reports a SQLLEN while SQLGetInfo's length is 16 bits wide, hence the local
    // variable and the cast.
    const SQLRETURN rc = CopyString(*s, static_cast<SQLCHAR*>(value), buffer_length, &full, diag);
    if (string_length != nullptr)
      *string_length = static_cast<SQLSMALLINT>(full);
    return rc;
  }
  if (const auto* u = std::get_if<SQLUSMALLINT>(&answer)) {
    // memcpy writes exactly the width of the held alternative and needs no alignment of the
    // application's pointer. A null `value` is allowed, and the length is still reported.
    if (value != nullptr)
      std::memcpy(value, u, sizeof *u);
    if (string_length != nullptr)
      *string_length = sizeof *u;
    return SQL_SUCCESS;
  }
  // The two other alternatives have returned by now, so std::get cannot throw here.
  const SQLUINTEGER n = std::get<SQLUINTEGER>(answer);
  if (value != nullptr)
    std::memcpy(value, &n, sizeof n);
  if (string_length != nullptr)
    *string_length = sizeof n;
  return SQL_SUCCESS;
}

bool SupportsFunction(SQLUSMALLINT function_id) {
  return std::find(std::begin(kSupported), std::end(kSupported), function_id) !=
         std::end(kSupported);
}

void GetFunctions(SQLUSMALLINT function_id, SQLUSMALLINT* supported) {
  if (supported == nullptr)
    return;
  // The two list requests are tested before the single-function case because they write an array
  // where that case writes one element. The caller's array must have
  // SQL_API_ODBC3_ALL_FUNCTIONS_SIZE elements here and 100 in the next branch.
  if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, SQLUSMALLINT{0});
    // The bitmap holds 16 functions per element: the upper bits of the id choose the element, the
    // low four the bit. SQLAllocHandle is 1001, so it sets bit 9 of element 62, as 62 * 16 + 9 =
    // 1001.
    for (SQLUSMALLINT id : kSupported)
      supported[id >> 4] = static_cast<SQLUSMALLINT>(supported[id >> 4] | (1u << (id & 0xF)));
    return;
  }
  if (function_id == SQL_API_ALL_FUNCTIONS) {
    std::fill(supported, supported + 100, SQLUSMALLINT{0});
    // The ODBC 2 list is indexed by the id itself, so ids from 100 up, such as 1001, would land
    // outside the array and are left out.
    for (SQLUSMALLINT id : kSupported)
      if (id < 100)
        supported[id] = SQL_TRUE;
    return;
  }
  *supported = SupportsFunction(function_id) ? SQL_TRUE : SQL_FALSE;
}

}  // namespace xb::odbcdriver
