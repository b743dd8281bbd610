/*
 * Makes driver-mode record sets and loaders create TDBFCommand objects, which use the DBF map
 * rules and leave Prepare without effect while their connection is direct.
 */
#include "provider/dbf_driver_mode.h"

#include "provider/dbf_connection.h"
#include "provider/dbf_map_rules.h"

namespace xb {

void TDBFCommand::Prepare() {
  // The cast yields null without a TDBFConnection, and the ODBC prepare then runs.
  const auto* connection = dynamic_cast<const TDBFConnection*>(GetConnection());
  if (connection != nullptr && connection->Direct())
    return;
  TODBCCommand::Prepare();
}

TClassRef<TQlMapRules> TDBFCommand::GetMapRulesClass() const {
  return MakeClassRef<TDBFMapRules, TQlMapRules>("TDBFMapRules");
}

std::unique_ptr<TQlCommand> TDBFRecordSet::CreateCommand() {
  return std::make_unique<TDBFCommand>();
}

std::unique_ptr<TQlCommand> TDBFLoader::CreateCommand() {
  return std::make_unique<TDBFCommand>();
}

}  // namespace xb
