/*
 * Registers which field types each ODBC database type can be fetched as, and maps the driver's SQL
 * type numbers to those database types. The constructor fills the inherited converter table once;
 * GetDBType is static and does not consult it.
 */
#include "odbc/odbc_map_rules.h"

#include <initializer_list>

#include "odbc/odbc_api.h"

namespace xb {

// Every code is shifted by the offset as it is registered: with 100, VarChar goes in as 2103. The
// sum is computed as int, hence the cast back to 16 bits.
TODBCConverterManager::TODBCConverterManager(std::uint16_t offset) {
  auto add = [&](std::uint16_t code, std::initializer_list<TFieldType> dests) {
    for (TFieldType dest : dests)
      AddFetchConverter(static_cast<std::uint16_t>(code + offset), dest);
  };
  for (std::uint16_t text : {kODBCChar, kODBCVarChar})
    add(text, {ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftMemo, ftWideMemo});
  add(kODBCLongVarChar, {ftMemo, ftWideMemo, ftString, ftWideString});
  add(kODBCInteger, {ftInt32, ftInt64, ftInt16, ftDouble, ftBCD, ftFmtBCD, ftString});
  for (std::uint16_t real : {kODBCFloat, kODBCDouble})
    add(real, {ftDouble, ftSingle, ftExtended, ftBCD, ftFmtBCD, ftString});
  add(kODBCNumeric, {ftFmtBCD, ftBCD, ftDouble, ftCurrency, ftInt32, ftInt64, ftString});
  add(kODBCDate, {ftDate, ftDateTime, ftSQLTimeStamp, ftString});
  add(kODBCTime, {ftTime, ftDateTime, ftSQLTimeStamp, ftString});
  add(kODBCBit, {ftBoolean, ftInt32, ftString});
  add(kODBCVarBinary, {ftVarBytes, ftBytes, ftBlob});
  add(kODBCLongVarBinary, {ftBlob, ftVarBytes});
}

// Returns the unshifted code, so 12 gives 2003 whatever offset a manager was built with.
std::uint16_t TODBCConverterManager::GetDBType(int sql_type) {
  switch (sql_type) {
    case odbc::kSqlChar:
    case odbc::kSqlWChar:
      return kODBCChar;
    case odbc::kSqlVarchar:
    case odbc::kSqlWVarchar:
      return kODBCVarChar;
    case odbc::kSqlLongVarchar:
    case odbc::kSqlWLongVarchar:
      return kODBCLongVarChar;
    // All integer widths share one code; the width is not recoverable from the result.
    case odbc::kSqlTinyint:
    case odbc::kSqlSmallint:
    case odbc::kSqlInteger:
    case odbc::kSqlBigint:
      return kODBCInteger;
    case odbc::kSqlFloat:
    case odbc::kSqlReal:
      return kODBCFloat;
    case odbc::kSqlDouble:
      return kODBCDouble;
    case odbc::kSqlNumeric:
    case odbc::kSqlDecimal:
      return kODBCNumeric;
    case odbc::kSqlDate:
    case odbc::kSqlTypeDate:
    // Timestamps share the date code, whose converters include ftDateTime and ftSQLTimeStamp.
    case odbc::kSqlTimestamp:
    case odbc::kSqlTypeTimestamp:
      return kODBCDate;
    case odbc::kSqlTime:
    case odbc::kSqlTypeTime:
      return kODBCTime;
    case odbc::kSqlBit:
      return kODBCBit;
    case odbc::kSqlBinary:
    case odbc::kSqlVarBinary:
      return kODBCVarBinary;
    case odbc::kSqlLongVarBinary:
      return kODBCLongVarBinary;
    // Zero equals none of the kODBC codes, so it can stand for an unmapped type.
    default:
      return 0;
  }
}

}  // namespace xb
