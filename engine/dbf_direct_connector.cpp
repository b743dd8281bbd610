#include "engine/dbf_direct_connector.h"

#include <atomic>
#include <map>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/format.h"
#include "engine/dbf_data.h"
#include "engine/dbf_schema.h"
#include "engine/dbf_tables_module.h"
#include "engine/messages.h"
#include "vquery/virtual_module.h"

namespace xb {

namespace {

// The library's user-data entry point, for the SQL function below: it cannot reach a
// connection's API table before it knows its connector. Every connection loads the same
// library, so any connection's entry point serves.
std::atomic<decltype(&::sqlite3_user_data)> g_user_data{nullptr};

// NAME(TABLE) functions: `TextOf` answers for a registered table, NULL for a name that is
// no table of the folder, the message of a failure as the SQL error.
template <std::string (*TextOf)(TDBFData&)>
void TableTextFunction(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
  auto* connector = static_cast<TDBFDirectConnector*>(g_user_data.load()(context));
  TSQLite3API& api = connector->GetInternalConnection()->API();
  try {
    const unsigned char* text = argc == 1 ? api.sqlite3_value_text(argv[0]) : nullptr;
    TQlVirtualConnection& connection = *connector->GetInternalConnection();
    // Tables are registered under their normalised names ("[group]" for group.dbf).
    TSQLiteVirtualTable* table =
        text == nullptr ? nullptr
                        : connection.GetTables().Find(
                              "", connection.NormalizeTable(reinterpret_cast<const char*>(text)));
    auto* data = table != nullptr ? dynamic_cast<TDBFData*>(&table->Data()) : nullptr;
    if (data == nullptr) {
      api.sqlite3_result_null(context);
      return;
    }
    const std::string result = TextOf(*data);
    api.sqlite3_result_text(context, result.data(), static_cast<int>(result.size()),
                            SQLITE_TRANSIENT);
  } catch (const std::exception& e) {
    api.sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    api.sqlite3_result_error(context, "a table function of the folder failed", -1);
  }
}

// dbf_codepage(TABLE): the code page of a table's text and where it came from, as
// "CP1252 (language driver 0x03)". Tools show it beside a table's columns.
std::string CodePageText(TDBFData& data) {
  data.EnsureOpen();
  return data.Table().CodePage() + " (" + data.Table().CodePageSource() + ")";
}

// dbf_bad_values(): how many values this connection read as NULL because they could not be
// decoded (the BadValues=null option), since it connected.
void BadValuesFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** /*argv*/) noexcept {
  auto* connector = static_cast<TDBFDirectConnector*>(g_user_data.load()(context));
  connector->GetInternalConnection()->API().sqlite3_result_int64(context,
                                                                 connector->BadValueCount());
}

}  // namespace

std::string TableNameProblem(const std::string& name) {
  if (name.empty())
    return engine_msg::kNameEmpty;
  // SQLite refuses to create any table whose name starts like its own.
  if (AsciiLower(name).rfind("sqlite_", 0) == 0)
    return Format(engine_msg::kNameReserved, name);
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20)
      return Format(engine_msg::kNameInvalid, name);
  }
  // A name the SQL layer would read as quoted ("x", [x], `x`) would register under
  // another spelling than the file's.
  const char first = name.front();
  if (first == '"' || first == '[' || first == '`' || first == '\'')
    return Format(engine_msg::kNameInvalid, name);
  return std::string();
}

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
    : TCustomDBFDirectConnector(connection, file_system),
      journal_(std::make_unique<TJournalFileSystem>(file_system)),
      transactions_(std::make_unique<TDBFTransactions>(*journal_, [this] { RereadTables(); })) {
  internal_connection_ = std::make_unique<TQlVirtualConnection>(this);
  SetDatabaseName(database_name);
}

TDBFDirectConnector::~TDBFDirectConnector() {
  // The registered row sources hold references into the file system, not into the
  // catalogue, so the order only matters for the SQL connection: close it first.
  if (internal_connection_) {
    try {
      transactions_->RollbackEverything();
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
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
  database_ = std::make_unique<TDBFDatabase>(*internal_connection_, *journal_, value);
}

void TDBFDirectConnector::RereadTables() {
  TSQLiteVirtualTables& tables = internal_connection_->GetTables();
  for (int t = 0; t < tables.Count(); ++t) {
    if (auto* data = dynamic_cast<TDBFData*>(&tables[t].Data()))
      data->RereadFiles();
  }
}

void TDBFDirectConnector::Connect() {
  const std::string& path = database_->Path();
  if (path.empty() || !file_system_.DirectoryExists(path)) {
    throw EDatabaseError(Format(engine_msg::kNotValidPath, path));
  }
  std::vector<std::string> names;
  database_->GetTableNames(names);
  skipped_.clear();
  bad_values_ = 0;
  // Files whose table names differ only in letter case, by lower-case name.
  std::map<std::string, std::vector<std::string>> by_name;
  std::vector<std::string> order;  // lower-case names in listing order
  for (const std::string& file_name : names) {
    const std::string table_name =
        file_name.substr(0, file_name.size() - ExtensionOf(file_name).size());
    const std::string problem = TableNameProblem(table_name);
    if (!problem.empty()) {
      skipped_.push_back({file_name, problem});
      continue;
    }
    std::vector<std::string>& files = by_name[AsciiLower(table_name)];
    if (files.empty())
      order.push_back(AsciiLower(table_name));
    files.push_back(file_name);
  }
  for (const std::string& key : order) {
    const std::vector<std::string>& files = by_name[key];
    const std::string& file_name = files.front();
    const std::string table_name =
        file_name.substr(0, file_name.size() - ExtensionOf(file_name).size());
    std::unique_ptr<TDBFData> data;
    if (files.size() > 1) {
      // Which file a statement means cannot be told: the name answers with the reason.
      std::string list;
      for (const std::string& f : files)
        list += (list.empty() ? "\"" : ", \"") + f + "\"";
      data = TDBFData::MakeUnreadable(*journal_, path, file_name,
                                      Format(engine_msg::kNamesDifferInCase, list));
      SetUpTableData(*data);
    } else {
      data = MakeTableData(file_name);
    }
    internal_connection_->RegisterVirtualData("", table_name, std::move(data));
  }
  internal_connection_->Connect("");
  RegisterTablesListing(*this);
  RegisterIndexesListing(*this);
  RegisterFieldsListing(*this);
  TSQLite3API& api = internal_connection_->API();
  if (TSQLite3API::IsLinked(api.sqlite3_create_function) &&
      TSQLite3API::IsLinked(api.sqlite3_user_data)) {
    g_user_data.store(api.sqlite3_user_data);
    internal_connection_->Check(
        api.sqlite3_create_function(api.Database(), "dbf_codepage", 1, SQLITE_UTF8, this,
                                    &TableTextFunction<&CodePageText>, nullptr, nullptr));
    // dbf_schema(TABLE): the statements that make the table again (dbf_schema.h).
    internal_connection_->Check(
        api.sqlite3_create_function(api.Database(), "dbf_schema", 1, SQLITE_UTF8, this,
                                    &TableTextFunction<&SchemaText>, nullptr, nullptr));
    internal_connection_->Check(api.sqlite3_create_function(api.Database(), "dbf_bad_values", 0,
                                                            SQLITE_UTF8, this, &BadValuesFunction,
                                                            nullptr, nullptr));
  }
  // The SQL database is a private in-memory one: ATTACH (and VACUUM INTO, which attaches
  // its target) would let a statement create or read files anywhere, outside the folder.
  if (TSQLite3API::IsLinked(api.sqlite3_limit))
    api.sqlite3_limit(api.Database(), SQLITE_LIMIT_ATTACHED, 0);
}

void TDBFDirectConnector::SetUpTableData(TDBFData& data) {
  data.SetTableOptions(table_options_);
  data.SetBadValueCounter(&bad_values_);
  data.SetScanProgress(&progress_);
  data.SetTransactions(transactions_.get());
}

std::unique_ptr<TDBFData> TDBFDirectConnector::MakeTableData(const std::string& file_name) {
  const std::string& path = database_->Path();
  std::unique_ptr<TDBFData> data;
  try {
    data = std::make_unique<TDBFData>(*journal_, path, file_name, dfdBaseIII);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The file cannot even be classified (too short, not a regular file, ...).
    data = TDBFData::MakeUnreadable(*journal_, path, file_name, e.what());
  }
  SetUpTableData(*data);
  return data;
}

TSQLiteVirtualTable* TDBFDirectConnector::FindTable(const std::string& name) const {
  if (name.empty())
    return nullptr;
  return internal_connection_->GetTables().Find("", internal_connection_->NormalizeTable(name));
}

void TDBFDirectConnector::AttachTable(const std::string& file_name) {
  const std::string table_name =
      file_name.substr(0, file_name.size() - ExtensionOf(file_name).size());
  internal_connection_->RegisterVirtualData("", table_name, MakeTableData(file_name));
  XB_ASSERT_MSG(FindTable(table_name) != nullptr, "attached table " + table_name + " not found");
  internal_connection_->DoCreateTable("", table_name);
}

void TDBFDirectConnector::DetachTable(const std::string& table_name) {
  internal_connection_->DoDropTable("", table_name);
}

bool TDBFDirectConnector::InTransaction() const {
  if (transactions_->Active())
    return true;
  // BEGIN opens SQLite's transaction before any table is written; DDL inside it would
  // change the SQL schema under a later ROLLBACK.
  TSQLite3API& api = internal_connection_->API();
  return internal_connection_->GetConnected() && api.Database() != nullptr &&
         TSQLite3API::IsLinked(api.sqlite3_get_autocommit) &&
         api.sqlite3_get_autocommit(api.Database()) == 0;
}

void TDBFDirectConnector::Disconnect() {
  // A transaction still open when the connection closes never committed: its changes go.
  transactions_->RollbackEverything();
  internal_connection_->Disconnect();
}

}  // namespace xb
