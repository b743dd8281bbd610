/*
 * Supplies the SQLite tables behind data-type mapping. A column's declared name or storage class
 * is first turned into a database type code; the fetch table then tells in which type the column
 * is held for a requested data type, and the on-demand table converts held numbers to date-times
 * and back. Instance() registers the type descriptions before it builds the manager, and the
 * tables are filled only in the constructor.
 */
#include "sqlite/sqlite_map_rules.h"

#include <cstdint>
#include <initializer_list>

#include <sqlite3.h>

#include "contract/datetime.h"

namespace xb {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}
bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

void RegisterSQLiteDBTypes() {
  struct Entry {
    std::uint16_t code;
    const char* name;
    bool has_length;
    bool has_scale;
  };
  // Row order is registration order. The two flags tell which measures a mapping rule may
  // restrict: a length range on Integer or a scale range on VarChar is refused with an error.
  static constexpr Entry kTypes[] = {
      {kSQLiteInteger, "Integer", false, false},
      {kSQLiteReal, "Real", false, false},
      {kSQLiteText, "Text", false, false},
      {kSQLiteBlob, "BLOB", false, false},
      {kSQLiteUnknown, "Unknown", false, false},
      {kSQLiteTinyInt, "TinyInt", false, false},
      {kSQLiteSmallInt, "SmallInt", false, false},
      {kSQLiteInt2, "Int2", false, false},
      {kSQLiteInt, "Int", false, false},
      {kSQLiteMediumInt, "MediumInt", false, false},
      {kSQLiteBigInt, "BigInt", false, false},
      {kSQLiteUnsignedBigInt, "Unsigned BigInt", false, false},
      {kSQLiteInt8, "Int8", false, false},
      {kSQLiteInt64, "Int64", false, false},
      {kSQLiteChar, "Char", true, false},
      {kSQLiteVarChar, "VarChar", true, false},
      {kSQLiteClob, "CLOB", false, false},
      {kSQLiteFloat, "Float", false, false},
      {kSQLiteDouble, "Double", false, false},
      {kSQLiteNumeric, "Numeric", true, true},
      {kSQLiteDecimal, "Decimal", true, true},
      {kSQLiteNumber, "Number", true, true},
      {kSQLiteMoney, "Money", false, false},
      {kSQLiteBool, "Bool", false, false},
      {kSQLiteBinary, "Binary", true, false},
      {kSQLiteVarBinary, "VarBinary", true, false},
      {kSQLiteDate, "Date", false, false},
      {kSQLiteTime, "Time", false, false},
      {kSQLiteDateTime, "DateTime", false, false},
      {kSQLiteTimestamp, "Timestamp", false, false},
  };
  TDBTypeInfos& registry = TDBTypeInfos::Global();
  for (const Entry& e : kTypes)
    registry.Add(e.code, e.name, e.has_length, e.has_scale);
}

// Reading and writing back is not lossless: 2451545.0, which is noon, reads as 2000-01-01 00:00,
// and DateTimeToReal stores that as 2451544.5.
TConvertStatus TSQLiteDataConverters::RealToDateTime(TConvertInfo& info) {
  info.Dest = Variant::FromDateTime(JulianDateToDateTime(info.Source.AsDouble()));
  return csSuccess;
}

TConvertStatus TSQLiteDataConverters::DateTimeToReal(TConvertInfo& info) {
  info.Dest = Variant(DateTimeToJulianDate(info.Source.AsDateTime()));
  return csSuccess;
}

// Negative counts lie before 1970, so -1 gives 1969-12-31 23:59:59.
TConvertStatus TSQLiteDataConverters::IntToDateTime(TConvertInfo& info) {
  info.Dest = Variant::FromDateTime(UnixToDateTime(info.Source.AsInteger()));
  return csSuccess;
}

TConvertStatus TSQLiteDataConverters::DateTimeToInt(TConvertInfo& info) {
  // Kept in 64 bits until the cast below. The step through the unsigned type reduces the count
  // modulo 2^32, so 2147483648 is stored as -2147483648.
  const std::int64_t seconds = DateTimeToUnix(info.Source.AsDateTime());
  // Outside 1901-12-13 20:45:52 .. 2038-01-19 03:14:07 the count does not fit; the column
  // keeps its low 32 bits, as a 32-bit Unix-time column does.
  info.Dest = Variant(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
  return csSuccess;
}

TSQLiteConverterManager::TSQLiteConverterManager() {
  // Text-like columns: memos as themselves, strings held as memos.
  for (std::uint16_t db : {kSQLiteBlob, kSQLiteClob, kSQLiteText}) {
    // Without a third argument the column is held in the requested type itself; with one, it is
    // held in that type and converted from there.
    AddFetchConverter(db, ftMemo);
    AddFetchConverter(db, ftWideMemo);
    AddFetchConverter(db, ftString, ftMemo);
    AddFetchConverter(db, ftWideString, ftWideMemo);
  }
  // Only Text gets these further destinations. A CLOB or BLOB column asked for as a date finds no
  // converter.
  for (TFieldType dest :
       {ftUnknown, ftBoolean, ftInt8, ftInt16, ftUInt16, ftInt32, ftUInt32, ftInt64, ftBCD,
        ftFmtBCD, ftDouble, ftCurrency, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes}) {
    AddFetchConverter(kSQLiteText, dest);
  }

  // Integer columns: the internal type depends on the width of the declared type.
  struct IntegerRow {
    std::uint16_t db;
    TFieldType small;  // held type for 7, 8, 12
    TFieldType mid;    // held type for 9, 13
  };
  // A TinyInt column asked for as ftInt8 is held as ftInt16 and as ftUInt32 is held as ftInt32.
  // The 64-bit types use ftInt64 for both groups, so a large value is not cut before it is
  // converted.
  static constexpr IntegerRow kIntegerRows[] = {
      {kSQLiteInteger, ftInt64, ftInt64},  {kSQLiteTinyInt, ftInt16, ftInt32},
      {kSQLiteSmallInt, ftInt16, ftInt32}, {kSQLiteInt2, ftInt16, ftInt32},
      {kSQLiteInt, ftInt32, ftInt32},      {kSQLiteMediumInt, ftInt32, ftInt32},
      {kSQLiteBigInt, ftInt64, ftInt64},   {kSQLiteUnsignedBigInt, ftInt64, ftInt64},
      {kSQLiteInt8, ftInt64, ftInt64},     {kSQLiteInt64, ftInt64, ftInt64},
  };
  for (const IntegerRow& row : kIntegerRows) {
    AddFetchConverter(row.db, ftInt8, row.small);
    AddFetchConverter(row.db, ftInt16, row.small);
    AddFetchConverter(row.db, ftUInt16, row.small);
    AddFetchConverter(row.db, ftInt32, row.mid);
    AddFetchConverter(row.db, ftUInt32, row.mid);
    // From here on the held type no longer depends on the declared width, so the row's two columns
    // are not used.
    AddFetchConverter(row.db, ftInt64, ftInt64);
    AddFetchConverter(row.db, ftUInt64, ftInt64);
    AddFetchConverter(row.db, ftDouble, ftDouble);
    AddFetchConverter(row.db, ftCurrency, ftDouble);
    AddFetchConverter(row.db, ftBCD, ftBCD);
    AddFetchConverter(row.db, ftFmtBCD, ftFmtBCD);
  }

  // Exact numerics: integer destinations by precision when the scale is 0, fractional
  // destinations when it is not.
  for (std::uint16_t db : {kSQLiteNumeric, kSQLiteDecimal, kSQLiteNumber}) {
    for (TFieldType dest : {ftInt8, ftInt16, ftUInt16})
      AddFetchConverter(db, 1, 4, 0, 0, dest, ftInt16);
    for (TFieldType dest : {ftInt32, ftUInt32})
      AddFetchConverter(db, 1, 4, 0, 0, dest, ftInt32);
    for (TFieldType dest : {ftInt64, ftUInt64})
      AddFetchConverter(db, 1, 4, 0, 0, dest, ftInt64);
    // Up to 9 digits fit in 32 bits, so Numeric(7,0) asked for as ftInt16 is held as ftInt32; a
    // value too large for the destination is still whole when it reaches the conversion.
    for (TFieldType dest : {ftInt8, ftInt16, ftUInt16, ftInt32, ftUInt32}) {
      AddFetchConverter(db, 5, 9, 0, 0, dest, ftInt32);
    }
    for (TFieldType dest : {ftInt64, ftUInt64})
      AddFetchConverter(db, 5, 9, 0, 0, dest, ftInt64);
    // From 10 digits on 32 bits may not be enough, so even ftInt8 is held as ftInt64.
    for (TFieldType dest : {ftInt8, ftInt16, ftUInt16, ftInt32, ftUInt32, ftInt64, ftUInt64}) {
      AddFetchConverter(db, 10, -1, 0, 0, dest, ftInt64);
    }
    // The scale starts at 1, so Numeric(10,2) can be fetched as ftDouble but Numeric(10,0) cannot.
    for (TFieldType dest : {ftDouble, ftCurrency, ftBCD, ftFmtBCD}) {
      AddFetchConverter(db, -1, -1, 1, -1, dest, dest);
    }
  }

  for (std::uint16_t db : {kSQLiteBinary, kSQLiteVarBinary}) {
    AddFetchConverter(db, ftString);
    AddFetchConverter(db, ftWideString);
  }

  // Date and Time widen to a date-time and DateTime narrows to either part, but there is no entry
  // from Date to ftTime.
  AddFetchConverter(kSQLiteDate, ftDateTime);
  AddFetchConverter(kSQLiteTime, ftDateTime);
  AddFetchConverter(kSQLiteDateTime, ftTime);
  AddFetchConverter(kSQLiteDateTime, ftDate);
  for (TFieldType dest : {ftTime, ftDate, ftDateTime, ftDouble, ftExtended}) {
    AddFetchConverter(kSQLiteTimestamp, dest);
  }

  // Columns of unknown type (expressions, undeclared types).
  AddFetchConverter(kSQLiteUnknown, ftUnknown);
  // The boolean is held as a 16-bit number, not as ftBoolean.
  AddFetchConverter(kSQLiteUnknown, ftBoolean, ftUInt16);
  AddFetchConverter(kSQLiteUnknown, ftMemo);
  AddFetchConverter(kSQLiteUnknown, ftWideMemo);
  AddFetchConverter(kSQLiteUnknown, ftString, ftMemo);
  AddFetchConverter(kSQLiteUnknown, ftWideString, ftWideMemo);
  for (TFieldType dest : {ftInt8, ftInt16, ftUInt16, ftInt32, ftUInt32}) {
    AddFetchConverter(kSQLiteUnknown, dest, ftInt32);
  }
  for (TFieldType dest : {ftInt64, ftUInt64})
    AddFetchConverter(kSQLiteUnknown, dest, ftInt64);
  for (TFieldType dest : {ftBCD, ftFmtBCD, ftDouble, ftCurrency, ftDate, ftTime, ftDateTime,
                          ftBytes, ftVarBytes, ftExtended}) {
    AddFetchConverter(kSQLiteUnknown, dest);
  }

  // Keyed by the held type and the shown type. The first function serves reading and the second
  // writing, so swapping them would still compile but convert the wrong way.
  AddOnDemandConverter(ftDouble, ftDateTime, &TSQLiteDataConverters::RealToDateTime,
                       &TSQLiteDataConverters::DateTimeToReal);
  AddOnDemandConverter(ftInt32, ftDateTime, &TSQLiteDataConverters::IntToDateTime,
                       &TSQLiteDataConverters::DateTimeToInt);
}

const TSQLiteConverterManager& TSQLiteConverterManager::Instance() {
  // The module's start: types first, then the manager (both once, thread-safe).
  [[maybe_unused]] static const bool registered = (RegisterSQLiteDBTypes(), true);
  static const TSQLiteConverterManager manager;
  return manager;
}

// The first matching test wins, so the order is part of the rule: exact names and prefixes that
// contain INT must be tried before the general INT test, which would otherwise claim them.
std::uint16_t TSQLiteConverterManager::GetDBType(std::string_view name) {
  if (name == "NULL")
    return kSQLiteUnknown;
  if (name == "INT2" || StartsWith(name, "SMALLINT") || StartsWith(name, "SMALL INT")) {
    return kSQLiteSmallInt;
  }
  if (StartsWith(name, "TINYINT") || StartsWith(name, "TINY INT"))
    return kSQLiteTinyInt;
  if (StartsWith(name, "BIGINT") || StartsWith(name, "BIG INT"))
    return kSQLiteBigInt;
  // INT8 and INT64 report the Unsigned BigInt code; their own codes 613 and 614 are not returned
  // by this function.
  if (StartsWith(name, "UNSIGNED BIGINT") || StartsWith(name, "UNSIGNED BIG INT") ||
      name == "INT8" || name == "INT64") {
    return kSQLiteUnsignedBigInt;
  }
  if (name == "INTEGER")
    return kSQLiteInteger;
  if (name == "INT")
    return kSQLiteInt;
  if (StartsWith(name, "MEDIUMINT") || StartsWith(name, "MEDIUM INT"))
    return kSQLiteMediumInt;
  // Takes what the tests above left over, such as INT4, but also POINT, because the letters may
  // stand anywhere in the name.
  if (Contains(name, "INT"))
    return kSQLiteInt;
  // Must come before the CHAR test, since VARCHAR contains CHAR. NVARCHAR ends here and NCHAR in
  // the next test.
  if (Contains(name, "VARCHAR"))
    return kSQLiteVarChar;
  if (Contains(name, "CHAR"))
    return kSQLiteChar;
  // An exact match, so TINYTEXT falls through to Unknown, while the prefix tests nearby accept
  // longer names such as CLOB2 or DOUBLE PRECISION.
  if (name == "TEXT")
    return kSQLiteText;
  if (StartsWith(name, "CLOB"))
    return kSQLiteClob;
  if (name == "BLOB")
    return kSQLiteBlob;
  if (StartsWith(name, "FLOAT"))
    return kSQLiteFloat;
  if (name == "REAL")
    return kSQLiteReal;
  if (StartsWith(name, "DOUBLE"))
    return kSQLiteDouble;
  if (name == "NUMERIC")
    return kSQLiteNumeric;
  if (name == "DECIMAL")
    return kSQLiteDecimal;
  if (name == "NUMBER")
    return kSQLiteNumber;
  if (name == "MONEY")
    return kSQLiteMoney;
  if (StartsWith(name, "BOOL"))
    return kSQLiteBool;
  if (name == "BINARY")
    return kSQLiteBinary;
  if (name == "VARBINARY")
    return kSQLiteVarBinary;
  if (name == "DATE")
    return kSQLiteDate;
  if (name == "TIME")
    return kSQLiteTime;
  if (name == "DATETIME")
    return kSQLiteDateTime;
  if (name == "TIMESTAMP")
    return kSQLiteTimestamp;
  return kSQLiteUnknown;
}

std::uint16_t TSQLiteConverterManager::GetDBType(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER:
      return kSQLiteInteger;
    // A floating-point value reports Float, whereas a column declared REAL reports Real, so a rule
    // for one does not cover the other.
    case SQLITE_FLOAT:
      return kSQLiteFloat;
    case SQLITE_TEXT:
      return kSQLiteText;
    case SQLITE_BLOB:
      return kSQLiteBlob;
    // SQLITE_NULL lands here too, so a null value tells nothing about its column's type.
    default:
      return kSQLiteUnknown;
  }
}

}  // namespace xb
