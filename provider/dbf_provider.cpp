#include "provider/dbf_provider.h"

#include "contract/data_types.h"
#include "provider/dbf_connection.h"

namespace xb {

TZentaProviderInfo DBFProviderInfo() {
  TZentaProviderInfo info;
  info.name = "DBF";
  info.create = []() -> std::unique_ptr<TQlConnection> {
    return std::make_unique<TDBFConnection>();
  };
  using K = TZentaOptionKind;
  constexpr const char* kConnection = "TDBFConnection";
  info.connection_options = {
      {"CollatingSequence", K::kText, "", prCollatingSequence, {}, "", kConnection},
      {"ColumnWiseBinding", K::kBoolean, "False", prColumnWiseBinding, {}, "", "TODBCConnection"},
      {"ConnectionTimeout", K::kInteger, "15", prConnectionTimeout, {}, "", kConnection},
      {"UseUnicode", K::kBoolean, "False", prUseUnicode, {}, "", kConnection},
      {"Direct", K::kBoolean, "False", prDirect, {}, "", kConnection},
      {"DBFFormat",
       K::kEnumeration,
       "dfdBaseVII",
       prDBFFormat,
       {"dfdBaseIII", "dfdBaseIV", "dfdBaseV", "dfdBaseVII", "dfFoxPro2", "dfVisualFoxPro",
        "dfHiPerSix"},
       "df",
       kConnection},
      {"CodePage", K::kText, "", prCodePage, {}, "", kConnection},
      {"TrimLongText", K::kBoolean, "False", prTrimLongText, {}, "", kConnection},
      // "null" reads a value that cannot be decoded as NULL (and counts it), to rescue data.
      {"BadValues", K::kEnumeration, "error", prBadValues, {"error", "null"}, "", kConnection},
      // Opens every table for reading only: changes and data definition are refused.
      {"ReadOnly", K::kBoolean, "False", prReadOnly, {}, "", kConnection},
      // Driver mode: the ODBC driver the connection string names.
      {"ODBCDriver", K::kText, kDefaultODBCDriver, prODBCDriver, {}, "", kConnection},
  };
  info.sql_options = {
      {"CommandTimeout", K::kInteger, "0", prCommandTimeout, {}, "", "TDBFCommand"},
  };
  info.dataset_options = {
      {"CommandTimeout", K::kInteger, "0", prCommandTimeout, {}, "", "TDBFRecordSet"},
      {"ExtendedFieldsInfo", K::kBoolean, "True", prExtendedFieldsInfo, {}, "", "TDBFRecordSet"},
      {"FetchAll", K::kBoolean, "True", prFetchAll, {}, "", "TDBFRecordSet"},
  };
  return info;
}

void RegisterDBFProvider() {
  TZentaProviders::Register(DBFProviderInfo());
}

void UnregisterDBFProvider() {
  TZentaProviders::Unregister("DBF");
}

namespace {

// Registers the provider for programs that link this object for any reason; clients still
// call RegisterDBFProvider(), which is what pulls this object out of the static library.
struct DBFProviderRegistration {
  DBFProviderRegistration() { RegisterDBFProvider(); }
};
const DBFProviderRegistration registration;

}  // namespace

}  // namespace xb
