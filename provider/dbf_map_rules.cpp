/*
 * Puts the provider's types into the process-wide registry and builds the converter manager on top
 * of the ODBC client's. The first call of Instance() does both, and later calls return the same
 * object.
 */
#include "provider/dbf_map_rules.h"

namespace xb {

void RegisterDBFDBTypes() {
  struct Entry {
    std::uint16_t code;
    const char* name;
    bool has_length;
    bool has_scale;
  };
  static const Entry kTypes[] = {
      {kDBFChar, "Char", true, false},           {kDBFVarChar, "VarChar", true, false},
      {kDBFMemo, "Memo", false, false},          {kDBFAutoincrement, "Autoincrement", false, false},
      {kDBFLogical, "Logical", false, false},    {kDBFInteger, "Integer", false, false},
      {kDBFFloat, "Float", false, false},        {kDBFDouble, "Double", false, false},
      {kDBFCurrency, "Currency", false, false},  {kDBFNumeric, "Numeric", true, true},
      {kDBFDate, "Date", false, false},          {kDBFTime, "Time", false, false},
      {kDBFVarBinary, "VarBinary", true, false}, {kDBFBlob, "Blob", false, false},
  };
  TDBTypeInfos& registry = TDBTypeInfos::Global();
  for (const Entry& e : kTypes)
    registry.Add(e.code, e.name, e.has_length, e.has_scale);
}

TDBFConverterManager::TDBFConverterManager() : TODBCConverterManager(kDBFTypeOffset) {
  // Both codes lie below 2500, apart from the shifted ODBC codes, so their fetch converters are
  // added here.
  for (TFieldType dest : {ftInt32, ftInt64, ftDouble, ftString})
    AddFetchConverter(kDBFAutoincrement, dest);
  for (TFieldType dest : {ftCurrency, ftBCD, ftFmtBCD, ftDouble, ftString})
    AddFetchConverter(kDBFCurrency, dest);
}

const TDBFConverterManager& TDBFConverterManager::Instance() {
  // The comma expression gives the void call a value, so registration runs once as a static's
  // initialiser and, being declared first, before the manager is constructed.
  [[maybe_unused]] static const bool registered = (RegisterDBFDBTypes(), true);
  static const TDBFConverterManager manager;
  return manager;
}

std::uint16_t TDBFConverterManager::GetDBType(int sql_type) {
  const std::uint16_t odbc_type = TODBCConverterManager::GetDBType(sql_type);
  // Zero has to stay zero: shifted, an unmapped type would come out as 500. A mapped 2001 becomes
  // 2501.
  return odbc_type == 0 ? 0 : static_cast<std::uint16_t>(odbc_type + kDBFTypeOffset);
}

}  // namespace xb
