#include "engine/dbf_direct_connector.h"

#include "contract/format.h"
#include "engine/dbf_data.h"
#include "engine/messages.h"

namespace xb {

TDBFDatabase::TDBFDatabase(TQlVirtualConnection& connection, TFileSystem& file_system,
                           const std::string& path)
    : connection_(connection), file_system_(file_system), path_(path) {}

void TDBFDatabase::GetTableNames(std::vector<std::string>& list) const {
  const std::vector<std::string> names = file_system_.ListFiles(path_, ".dbf");
  list.insert(list.end(), names.begin(), names.end());
}

TCustomDBFDirectConnector::TCustomDBFDirectConnector(TQlConnection* connection,
                                                     TFileSystem& file_system)
    : connection_(connection), file_system_(file_system) {}

TCustomDBFDirectConnector::~TCustomDBFDirectConnector() {
  if (internal_connection_) {
    try {
      internal_connection_->Disconnect();
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
  }
}

TDBFDirectConnector::TDBFDirectConnector(TQlConnection* connection, TFileSystem& file_system,
                                         const std::string& database_name)
    : TCustomDBFDirectConnector(connection, file_system) {
  internal_connection_ = std::make_unique<TQlVirtualConnection>(this);
  SetDatabaseName(database_name);
}

TDBFDirectConnector::~TDBFDirectConnector() {
  // The registered row sources hold references into the file system, not into the
  // catalogue, so the order only matters for the SQL connection: close it first.
  if (internal_connection_) {
    try {
      internal_connection_->Disconnect();
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
  }
  database_.reset();
}

void TDBFDirectConnector::SetDatabaseName(const std::string& value) {
  if (database_ && value == database_name_)
    return;
  database_name_ = value;
  database_ = std::make_unique<TDBFDatabase>(*internal_connection_, file_system_, value);
}

void TDBFDirectConnector::Connect() {
  const std::string& path = database_->Path();
  if (path.empty() || !file_system_.DirectoryExists(path)) {
    throw EDatabaseError(Format(engine_msg::kNotValidPath, path));
  }
  std::vector<std::string> names;
  database_->GetTableNames(names);
  for (const std::string& file_name : names) {
    const std::string table_name =
        file_name.substr(0, file_name.size() - ExtensionOf(file_name).size());
    auto data = std::make_unique<TDBFData>(file_system_, path, file_name, dfdBaseIII);
    internal_connection_->RegisterVirtualData("", table_name, std::move(data));
  }
  internal_connection_->Connect("");
  // The SQL database is a private in-memory one: ATTACH (and VACUUM INTO, which attaches
  // its target) would let a statement create or read files anywhere, outside the folder.
  TSQLite3API& api = internal_connection_->API();
  if (TSQLite3API::IsLinked(api.sqlite3_limit))
    api.sqlite3_limit(api.Database(), SQLITE_LIMIT_ATTACHED, 0);
}

void TDBFDirectConnector::Disconnect() {
  internal_connection_->Disconnect();
}

}  // namespace xb
