#pragma once

// Data-type mapping of the virtual query layer: database types 5001..5039 whose declared
// names are exactly the type names that row sources declare their columns with, so a data
// type survives the trip data type -> declared name -> database type -> data type.
//
// The types are registered and the manager built on first use of Instance() (thread-safe);
// both are read-only afterwards.

#include <cstdint>
#include <string_view>

#include "contract/data_types.h"
#include "contract/map_rules.h"
#include "sqlite/sqlite_map_rules.h"

namespace xb {

inline constexpr std::uint16_t kVirtualProvider = 5000;
// A declared name the virtual layer does not know.
inline constexpr std::uint16_t kVirtualUnknown = 5000;
// "NUMERIC": a float with a scale; the record set chooses float, BCD or FMTBCD.
inline constexpr std::uint16_t kVirtualNumeric = 5019;

// Registers 5001..5039 (5002 and 5004 excepted) with TDBTypeInfos::Global(). Idempotent.
void RegisterVirtualDBTypes();

class TVirtualConverterManager : public TSQLiteConverterManager {
 public:
  // The one manager of the virtual layer (types registered first). Never null.
  static const TVirtualConverterManager& Instance();

  std::uint16_t GetDBProvider() const override { return kVirtualProvider; }

  // Database type of a declared type name ("VARCHAR" -> 5001, ...); letter case matters
  // (the record set upper-cases declared types); 5000 for any other name.
  static std::uint16_t GetDBType(std::string_view type_name);
  // Data type of a virtual database type (5005 "CHAR" -> string, 5019 -> none: the caller
  // decides); ftUnknown for 5000 and codes outside the range.
  static TFieldType GetDBType(std::uint16_t db_type);
  // Database type that a column of `data_type` is declared as; 5000 for 33, 35 and codes
  // outside 1..40.
  static std::uint16_t DataTypeToDBType(TFieldType data_type);
};

class TVirtualMapRules : public TQlMapRules {
 public:
  TVirtualMapRules() { TVirtualConverterManager::Instance(); }
  const TConverterManager& GetConverterManager() const override {
    return TVirtualConverterManager::Instance();
  }
};

}  // namespace xb
