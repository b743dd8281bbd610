/*
 * Supplies the bulk loader with the ODBC command it runs.
 */
#include "odbc/odbc_loader.h"

#include "odbc/odbc_command.h"

namespace xb {

std::unique_ptr<TQlCommand> TODBCLoader::CreateCommand() {
  return std::make_unique<TODBCCommand>();
}

}  // namespace xb
