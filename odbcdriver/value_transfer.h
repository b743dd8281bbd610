#pragma once

// Values between the application's buffers and the engine: a bound parameter read as a
// Variant, a result value written into a buffer of the C type the application asks for.

#include <cstddef>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb::odbcdriver {

// The SQL type and column size a result column of engine type `type` is described with
// (`length` and `scale` as the engine gives them).
SQLSMALLINT SqlTypeOf(TFieldType type);
SQLULEN ColumnSizeOf(TFieldType type, int length);
// The C type SQL_C_DEFAULT means for a column of `sql_type`.
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type);
// The SQL type of a type name the engine's listings use ("CHAR", "NUMERIC", "LOGICAL", ...).
SQLSMALLINT SqlTypeOfName(const std::string& type_name);

// The value of a parameter buffer of C type `c_type` holding `length` bytes (text already
// measured; SQL_NULL_DATA handled by the caller). Raises EOdbcError HY003 for a C type it
// does not read.
Variant ReadParameter(SQLSMALLINT c_type, const void* data, SQLLEN length);

// Writes `value` (a result value; Null for NULL) as `c_type` into `target`. Text and bytes
// go in pieces: `offset` is how much an earlier call delivered and is advanced. Returns
// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (truncated; `truncated` set), SQL_NO_DATA (nothing left
// of a piecewise value). Raises EOdbcError 22018/22003/HY003 for impossible conversions.
SQLRETURN WriteValue(const Variant& value, TFieldType field_type, SQLSMALLINT c_type,
                     SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator,
                     std::size_t& offset, bool& truncated);

}  // namespace xb::odbcdriver
