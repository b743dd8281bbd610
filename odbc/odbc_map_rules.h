#pragma once

// TODBCConverterManager: the ODBC client's side of data-type mapping (contract/map_rules.h).
// Its database types are 2000 + a number per ODBC type family (Char 2001, VarChar 2003,
// LongVarChar 2005, Integer 2009, Float 2012, Double 2013, Numeric 2015, Date 2017, Time 2018,
// Bit 2020, VarBinary 2022, LongVarBinary 2023); a provider over ODBC shifts every code by its
// own offset (the constructor's `offset`) and adds converters for types of its own.

#include <cstdint>

#include "contract/map_rules.h"

namespace xb {

inline constexpr std::uint16_t kODBCProvider = 2000;

inline constexpr std::uint16_t kODBCChar = 2001;
inline constexpr std::uint16_t kODBCVarChar = 2003;
inline constexpr std::uint16_t kODBCLongVarChar = 2005;
inline constexpr std::uint16_t kODBCInteger = 2009;
inline constexpr std::uint16_t kODBCFloat = 2012;
inline constexpr std::uint16_t kODBCDouble = 2013;
inline constexpr std::uint16_t kODBCNumeric = 2015;
inline constexpr std::uint16_t kODBCDate = 2017;
inline constexpr std::uint16_t kODBCTime = 2018;
inline constexpr std::uint16_t kODBCBit = 2020;
inline constexpr std::uint16_t kODBCVarBinary = 2022;
inline constexpr std::uint16_t kODBCLongVarBinary = 2023;

class TODBCConverterManager : public TConverterManager {
 public:
  // Registers the fetch converters of every ODBC type, at code + `offset`.
  explicit TODBCConverterManager(std::uint16_t offset = 0);

  std::uint16_t GetDBProvider() const override { return kODBCProvider; }
  // The ODBC database type of a concise ODBC SQL type (SQL_VARCHAR 12 -> 2003, ...); 0 for
  // one the client does not map.
  static std::uint16_t GetDBType(int sql_type);
};

}  // namespace xb
