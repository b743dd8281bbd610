#pragma once

// The DBF provider's data types and their converter manager (contract/map_rules.h).
//
// Type list (code, name, whether a length / a scale may be given), registered with
// TDBTypeInfos::Global() before the manager is built:
//   2501 Char (length)   2503 VarChar (length)   2505 Memo     552 Autoincrement
//   2520 Logical         2509 Integer            2512 Float    2513 Double
//   551 Currency         2515 Numeric (length, scale)          2517 Date
//   2518 Time            2522 VarBinary (length) 2523 Blob
// TDBFConverterManager is the ODBC client's manager with every code + 500 (provider 2500),
// plus Autoincrement and Currency. One manager per process, built on first use; read-only.

#include <cstdint>

#include "contract/map_rules.h"
#include "odbc/odbc_map_rules.h"

namespace xb {

inline constexpr std::uint16_t kDBFProvider = 2500;
inline constexpr std::uint16_t kDBFTypeOffset = 500;

inline constexpr std::uint16_t kDBFChar = 2501;
inline constexpr std::uint16_t kDBFVarChar = 2503;
inline constexpr std::uint16_t kDBFMemo = 2505;
inline constexpr std::uint16_t kDBFAutoincrement = 552;
inline constexpr std::uint16_t kDBFLogical = 2520;
inline constexpr std::uint16_t kDBFInteger = 2509;
inline constexpr std::uint16_t kDBFFloat = 2512;
inline constexpr std::uint16_t kDBFDouble = 2513;
inline constexpr std::uint16_t kDBFCurrency = 551;
inline constexpr std::uint16_t kDBFNumeric = 2515;
inline constexpr std::uint16_t kDBFDate = 2517;
inline constexpr std::uint16_t kDBFTime = 2518;
inline constexpr std::uint16_t kDBFVarBinary = 2522;
inline constexpr std::uint16_t kDBFBlob = 2523;

// Registers the type list. Idempotent; Instance() calls it first.
void RegisterDBFDBTypes();

class TDBFConverterManager : public TODBCConverterManager {
 public:
  TDBFConverterManager();
  // The one manager of the provider (types registered first). Never null.
  static const TDBFConverterManager& Instance();

  std::uint16_t GetDBProvider() const override { return kDBFProvider; }
  // The DBF type of a concise ODBC SQL type: the ODBC manager's code + 500; 0 when unmapped.
  static std::uint16_t GetDBType(int sql_type);
};

class TDBFMapRules : public TQlMapRules {
 public:
  TDBFMapRules() { TDBFConverterManager::Instance(); }
  const TConverterManager& GetConverterManager() const override {
    return TDBFConverterManager::Instance();
  }
};

}  // namespace xb
