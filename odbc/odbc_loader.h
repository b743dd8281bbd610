#pragma once

// TODBCLoader: bulk insertion over an ODBC connection: each row runs the loader's INSERT
// through a TODBCCommand prepared once. The connection (not owned) must outlive the loader.

#include <memory>

#include "contract/ql_loader.h"

namespace xb {

class TODBCLoader : public TQlSimpleLoader {
 protected:
  // A new TODBCCommand.
  std::unique_ptr<TQlCommand> CreateCommand() override;
};

}  // namespace xb
