/*
 * Links three views of a virtual column type: its database code, the name it is declared with and
 * its data type. One constant table answers the lookups from declared name to code and from code
 * to data type, while the way back from data type to code is computed by a switch and offsets.
 * Both sides must therefore be changed together. The first call of Instance() also enters the
 * named rows into the global type list, before any caller gets the manager.
 */
#include "vquery/virtual_map_rules.h"

#include <array>
#include <string>

namespace xb {

namespace {

// Rows must stay in code order without gaps, because the lookup by code indexes the array instead
// of searching it. A new row at the end also needs a larger array size and a higher upper bound in
// that lookup.
struct VirtualType {
  std::uint16_t code;    // database type
  const char* name;      // registered name; nullptr: not registered
  bool has_length;       // a rule may give a length range
  // Must be unique, since the search by name returns the first match.
  const char* declared;  // type name that row sources declare
  // Not unique: VARCHAR and CHAR both give ftString, so a search by data type could not tell them
  // apart.
  TFieldType data_type;  // data type of the code
};

// Index i holds code 5001 + i.
constexpr std::array<VirtualType, 39> kTypes = {{
    {5001, "String", true, "VARCHAR", ftString},
    {5002, nullptr, false, "EXTVARCHAR", ftExtString},
    {5003, "WideString", true, "WVARCHAR", ftWideString},
    {5004, nullptr, false, "EXTWVARCHAR", ftExtWideString},
    {5005, "Char", true, "CHAR", ftString},
    {5006, "WideChar", true, "WCHAR", ftWideString},
    {5007, "TinyInt", false, "TINYINT", ftInt8},
    {5008, "Byte", false, "BYTE", ftUInt8},
    {5009, "SmallInt", false, "SMALLINT", ftInt16},
    {5010, "Integer", false, "INTEGER", ftInt32},
    {5011, "Word", false, "WORD", ftUInt16},
    {5012, "LongWord", false, "LONGWORD", ftUInt32},
    {5013, "Int64", false, "BIGINT", ftInt64},
    {5014, "UInt64", false, "UBIGINT", ftUInt64},
    {5015, "Single", false, "REAL", ftSingle},
    {5016, "Float", false, "FLOAT", ftDouble},
    {5017, "Extended", false, "EXTENDED", ftExtended},
    {5018, "Currency", false, "MONEY", ftCurrency},
    {5019, "Numeric", false, "NUMERIC", ftUnknown},
    {5020, "BCD", false, "BCD", ftBCD},
    {5021, "FmtBCD", false, "FMTBCD", ftFmtBCD},
    {5022, "Date", false, "DATE", ftDate},
    {5023, "Time", false, "TIME", ftTime},
    {5024, "DateTime", false, "DATETIME", ftDateTime},
    {5025, "Timestamp", false, "TIMESTAMP", ftSQLTimeStamp},
    {5026, "TimestampOffset", false, "TIMESTAMPOFFSET", ftSQLTimeStampOffset},
    {5027, "Boolean", false, "BOOLEAN", ftBoolean},
    {5028, "Bytes", true, "BYTES", ftBytes},
    {5029, "VarBytes", true, "VARBYTES", ftVarBytes},
    {5030, "ExtVarBytes", true, "EXTVARBYTES", ftExtVarBytes},
    {5031, "BLOB", false, "BLOB", ftBlob},
    {5032, "Memo", false, "TEXT", ftMemo},
    {5033, "WideMemo", false, "WTEXT", ftWideMemo},
    {5034, "Object", false, "OBJECT", ftObject},
    {5035, "Array", true, "ARRAY", ftArray},
    {5036, "Table", false, "ATABLE", ftTable},
    {5037, "GUID", false, "GUID", ftGuid},
    {5038, "Cursor", false, "CURSOR", ftCursor},
    {5039, "XML", false, "XML", ftXML},
}};

}  // namespace

void RegisterVirtualDBTypes() {
  for (const VirtualType& type : kTypes) {
    // 5002 and 5004 are skipped here but still resolve by declared name and by code.
    if (type.name != nullptr)
      TDBTypeInfos::Global().Add(type.code, type.name, type.has_length, false);
  }
}

const TVirtualConverterManager& TVirtualConverterManager::Instance() {
  // The comma operator fixes the order: base manager first, then registration. If either throws,
  // the static stays uninitialized and the next call tries again.
  [[maybe_unused]] static const bool registered =
      (TSQLiteConverterManager::Instance(), RegisterVirtualDBTypes(), true);
  static const TVirtualConverterManager manager;
  return manager;
}

std::uint16_t TVirtualConverterManager::GetDBType(std::string_view type_name) {
  for (const VirtualType& type : kTypes) {
    // The whole name must match, so "VARCHAR(20)" yields kVirtualUnknown.
    if (type_name == type.declared)
      return type.code;
  }
  return kVirtualUnknown;
}

TFieldType TVirtualConverterManager::GetDBType(std::uint16_t db_type) {
  // The lower bound also protects the index: 5000 - 5001 would wrap to a huge std::size_t.
  if (db_type <= kVirtualUnknown || db_type > 5039)
    return ftUnknown;
  // For example, 5005 reads index 4, ftString.
  return kTypes[static_cast<std::size_t>(db_type - 5001)].data_type;
}

std::uint16_t TVirtualConverterManager::DataTypeToDBType(TFieldType data_type) {
  // Codes 1..40 map to 5000 + code, except the two framework codes without a virtual type
  // and the numeric one that only a declared "NUMERIC" reaches.
  if (data_type < 1 || data_type > 40 || data_type == 33 || data_type == 35)
    return kVirtualUnknown;
  // Picks out the types whose codes the offsets below do not produce, so it has to run before
  // them.
  switch (data_type) {
    // Fixed width is lost on the way back: 5005 reads as ftString.
    case ftFixedChar:
      return 5005;
    case ftFixedWideChar:
      return 5006;
    case ftInt8:
      return 5007;
    case ftUInt8:
      return 5008;
    case ftInt16:
      return 5009;
    case ftInt32:
      return 5010;
    case ftUInt16:
      return 5011;
    case ftUInt32:
      return 5012;
    case ftInt64:
      return 5013;
    case ftUInt64:
      return 5014;
    case ftSingle:
      return 5015;
    case ftDouble:
      return 5016;
    case ftExtended:
      return 5017;
    case ftCurrency:
      return 5018;
    default:
      break;
  }
  if (data_type <= 4)
    return static_cast<std::uint16_t>(5000 + data_type);
  // 19 .. 40 follow in order one code higher (5019 NUMERIC sits between).
  if (data_type >= ftBCD && data_type <= ftWideMemo)
    return static_cast<std::uint16_t>(5001 + data_type);
  // 34 object .. 40 XML: 5034 .. 5039 with 35 left out.
  if (data_type == ftObject)
    return 5034;
  // Only ftArray up to 40 is left here, so the results run from 5035 to 5039.
  return static_cast<std::uint16_t>(5035 + (data_type - ftArray));
}

}  // namespace xb
