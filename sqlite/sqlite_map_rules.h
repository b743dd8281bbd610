#pragma once

// The SQLite client's side of data-type mapping (contract/map_rules.h): its database types
// 601..630, the converter manager that turns a declared column type or a storage class into
// one of them and lists which data types such a column may be fetched as, and the four
// date converters that let a user show a REAL column of Julian dates or an INTEGER column
// of Unix times as date-time.
//
// The types are registered and the manager is built on first use of
// TSQLiteConverterManager::Instance() (thread-safe); both are read-only afterwards.

#include <cstdint>
#include <string_view>

#include "contract/map_rules.h"

namespace xb {

inline constexpr std::uint16_t kSQLiteProvider = 600;

// SQLite database types.
inline constexpr std::uint16_t kSQLiteInteger = 601;
inline constexpr std::uint16_t kSQLiteReal = 602;
inline constexpr std::uint16_t kSQLiteText = 603;
inline constexpr std::uint16_t kSQLiteBlob = 604;
inline constexpr std::uint16_t kSQLiteUnknown = 605;
inline constexpr std::uint16_t kSQLiteTinyInt = 606;
inline constexpr std::uint16_t kSQLiteInt2 = 607;
inline constexpr std::uint16_t kSQLiteSmallInt = 608;
inline constexpr std::uint16_t kSQLiteInt = 609;
inline constexpr std::uint16_t kSQLiteMediumInt = 610;
inline constexpr std::uint16_t kSQLiteBigInt = 611;
inline constexpr std::uint16_t kSQLiteUnsignedBigInt = 612;
inline constexpr std::uint16_t kSQLiteInt8 = 613;
inline constexpr std::uint16_t kSQLiteInt64 = 614;
inline constexpr std::uint16_t kSQLiteChar = 615;
inline constexpr std::uint16_t kSQLiteVarChar = 616;
inline constexpr std::uint16_t kSQLiteClob = 617;
inline constexpr std::uint16_t kSQLiteFloat = 618;
inline constexpr std::uint16_t kSQLiteDouble = 619;
inline constexpr std::uint16_t kSQLiteNumeric = 620;
inline constexpr std::uint16_t kSQLiteDecimal = 621;
inline constexpr std::uint16_t kSQLiteNumber = 622;
inline constexpr std::uint16_t kSQLiteMoney = 623;
inline constexpr std::uint16_t kSQLiteBool = 624;
inline constexpr std::uint16_t kSQLiteBinary = 625;
inline constexpr std::uint16_t kSQLiteVarBinary = 626;
inline constexpr std::uint16_t kSQLiteDate = 627;
inline constexpr std::uint16_t kSQLiteTime = 628;
inline constexpr std::uint16_t kSQLiteDateTime = 629;
inline constexpr std::uint16_t kSQLiteTimestamp = 630;

// Registers the SQLite database types with TDBTypeInfos::Global(), in the order 601..606,
// 608, 607, 609..630. Idempotent; Instance() calls it before it builds the manager.
void RegisterSQLiteDBTypes();

// Date conversions for on-demand converters; each returns csSuccess.
class TSQLiteDataConverters : public TDataConverters {
 public:
  // Source: a Julian date (double). Dest: the calendar date whose Julian day number is the
  // whole part of value + 0.5, at 00:00 (the time of day is not carried). Raises
  // EConvertError carrying the value for a date outside the years 1..9999.
  static TConvertStatus RealToDateTime(TConvertInfo& info);
  // Source: a date-time. Dest: the Julian day number of its date minus 0.5 (double); the
  // time of day is dropped (2000-01-01 15:30 gives 2451544.5).
  static TConvertStatus DateTimeToReal(TConvertInfo& info);
  // Source: a 32-bit signed count of seconds since 1970-01-01 00:00:00. Dest: date-time.
  static TConvertStatus IntToDateTime(TConvertInfo& info);
  // Source: a date-time. Dest: the seconds since 1970-01-01 00:00:00, rounded to the
  // nearest second, as a 32-bit integer holding the low 32 bits of the count.
  static TConvertStatus DateTimeToInt(TConvertInfo& info);
};

class TSQLiteConverterManager : public TConverterManager {
 public:
  // Fills the fetch and on-demand converter tables of the SQLite client.
  TSQLiteConverterManager();

  // The one manager of the SQLite client (types registered first). Never null.
  static const TSQLiteConverterManager& Instance();

  std::uint16_t GetDBProvider() const override { return kSQLiteProvider; }

  // The database type of a declared column type whose parenthesised length and scale the
  // caller has split off; letter case matters (the record set upper-cases declared types).
  // An unknown name gives 605.
  static std::uint16_t GetDBType(std::string_view type_name);
  // The database type of an SQLite storage class (sqlite3_column_type): 1 -> 601,
  // 2 -> 618, 3 -> 603, 4 -> 604, anything else 605.
  static std::uint16_t GetDBType(int storage_class);
};

class TSQLiteMapRules : public TQlMapRules {
 public:
  // Starts the module (types registered, manager built), so rules naming SQLite types are
  // accepted from the first one on.
  TSQLiteMapRules() { TSQLiteConverterManager::Instance(); }

  const TConverterManager& GetConverterManager() const override {
    return TSQLiteConverterManager::Instance();
  }
};

}  // namespace xb
