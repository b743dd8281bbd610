/*
 * Turns numeric data-type codes into readable names and tells defined codes from undefined ones.
 * Both answers come from one constant table indexed by the code itself, so an entry's position is
 * its meaning and an empty entry marks an undefined code. The name lookup asks the validity check
 * first and, for a refused code, builds a text around the raw number instead of indexing the
 * table.
 */
#include "contract/data_types.h"

#include <array>
#include <string_view>

namespace xb {

namespace {

// Indexed by code; empty entries are the codes the framework leaves unused.
constexpr std::array<std::string_view, kLastFieldType + 1> kNames = {"Unknown",
                                                                     "String",
                                                                     "ExtString",
                                                                     "WideString",
                                                                     "ExtWideString",
                                                                     "FixedChar",
                                                                     "FixedWideChar",
                                                                     "Int8",
                                                                     "Int16",
                                                                     "Int32",
                                                                     "Int64",
                                                                     "UInt8",
                                                                     "UInt16",
                                                                     "UInt32",
                                                                     "UInt64",
                                                                     "Single",
                                                                     "Double",
                                                                     "Extended",
                                                                     "Currency",
                                                                     "BCD",
                                                                     "FmtBCD",
                                                                     "Date",
                                                                     "Time",
                                                                     "DateTime",
                                                                     "SQLTimeStamp",
                                                                     "SQLTimeStampOffset",
                                                                     "Boolean",
                                                                     "Bytes",
                                                                     "VarBytes",
                                                                     "ExtVarBytes",
                                                                     "Blob",
                                                                     "Memo",
                                                                     "WideMemo",
                                                                     "",
                                                                     "Object",
                                                                     "",
                                                                     "Array",
                                                                     "Table",
                                                                     "Guid",
                                                                     "Cursor",
                                                                     "XML"};

}  // namespace

// Code 0 gives false although the table holds a name for it, so a caller that accepts ftUnknown
// has to test for it separately, as DataTypeName does.
bool IsKnownDataType(int code) {
  // The range tests must stand before the lookup: && stops at the first false, so -1 or 41 does
  // not reach the table. Code 33 passes the range, finds an empty entry and gives false; 34 finds
  // "Object" and gives true.
  return code >= 1 && code <= kLastFieldType && !kNames[static_cast<std::size_t>(code)].empty();
}

std::string DataTypeName(int code) {
  // Both ways into this branch guarantee an index from 0 to kLastFieldType with a non-empty name,
  // so the lookup needs no check of its own.
  if (code == ftUnknown || IsKnownDataType(code)) {
    return std::string(kNames[static_cast<std::size_t>(code)]);
  }
  // Codes such as -1, 33, 35 and 41 end here. The number stays in the text, so "Unknown(33)" can
  // be told from the plain "Unknown" of code 0.
  return "Unknown(" + std::to_string(code) + ")";
}

}  // namespace xb
