/*
 * Supplies the bulk loader with TDBFDirectCommand objects and remembers the DBF connection beside
 * the base class's own setting.
 */
#include "engine/dbf_direct_loader.h"

#include "engine/dbf_direct_command.h"

namespace xb {

void TDBFDirectLoader::SetConnection(TQlConnection* connection) {
  TQlSimpleLoader::SetConnection(connection);
  dbf_connection_ = connection;
}

std::unique_ptr<TQlCommand> TDBFDirectLoader::CreateCommand() {
  return std::make_unique<TDBFDirectCommand>();
}

}  // namespace xb
