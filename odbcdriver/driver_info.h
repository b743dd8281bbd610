#pragma once

// SQLGetInfo's answers and SQLGetFunctions' list for the driver.

#include <sql.h>
#include <sqlext.h>

#include "odbcdriver/driver_handles.h"

namespace xb::odbcdriver {

// Writes the answer for `info_type` (a string with the ODBC truncation rule, or a 16/32-bit
// number). Raises EOdbcError HY096 for a type the driver does not answer.
SQLRETURN GetInfo(const TDriverConnection& connection, SQLUSMALLINT info_type, SQLPOINTER value,
                  SQLSMALLINT buffer_length, SQLSMALLINT* string_length, TDiagnostics& diag);

// Whether the driver implements the function `function_id` (an SQL_API_* number).
bool SupportsFunction(SQLUSMALLINT function_id);
// Fills SQLGetFunctions' answer: one flag, the 100-element list or the ODBC 3 bitmap.
void GetFunctions(SQLUSMALLINT function_id, SQLUSMALLINT* supported);

// Copies `text` into an application's character buffer with the ODBC rules: `length` gets the
// full length, the copy is cut to fit with a terminating zero, and a cut adds 01004 to `diag`.
SQLRETURN CopyString(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length, SQLLEN* length,
                     TDiagnostics& diag);

}  // namespace xb::odbcdriver
