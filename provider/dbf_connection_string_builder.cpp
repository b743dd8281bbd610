/*
 * Extends the inherited ODBC options with the four this connection adds, each entry carrying the
 * number of the property it sets and the connection class it belongs to.
 */
#include "provider/dbf_connection_string_builder.h"

#include "contract/data_types.h"

namespace xb {

std::vector<TZentaOption> TDBFConnectionStringBuilder::Parameters() const {
  using K = TZentaOptionKind;
  constexpr const char* kConnection = "TDBFConnection";
  // The inherited options come first, so their positions do not shift.
  std::vector<TZentaOption> list = TCustomODBCConnectionStringBuilder::Parameters();
  list.push_back({"Database", K::kText, "", prDatabase, {}, "", kConnection});
  list.push_back({"CollatingSequence", K::kText, "", prCollatingSequence, {}, "", kConnection});
  list.push_back({"Direct", K::kBoolean, "False", prDirect, {}, "", kConnection});
  list.push_back(
      {"DBFFormat",
       K::kEnumeration,
       "dBaseVII",
       prDBFFormat,
       {"dBaseIII", "dBaseIV", "dBaseV", "dBaseVII", "FoxPro2", "VisualFoxPro", "HiPerSix"},
       "",
       kConnection});
  return list;
}

}  // namespace xb
