#include "provider/dbf_driver_mode.h"

#include "provider/dbf_connection.h"

namespace xb {

void TDBFCommand::Prepare() {
  const auto* connection = dynamic_cast<const TDBFConnection*>(GetConnection());
  if (connection != nullptr && connection->Direct())
    return;
  TODBCCommand::Prepare();
}

std::unique_ptr<TQlCommand> TDBFRecordSet::CreateCommand() {
  return std::make_unique<TDBFCommand>();
}

}  // namespace xb
