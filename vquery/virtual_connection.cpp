#include "vquery/virtual_connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "vquery/messages.h"
#include "vquery/virtual_map_rules.h"

namespace xb {

namespace {

// The API table of the connection that registered RefuseTokenizer last (see there).
std::atomic<void*> g_refuse_api{nullptr};

// fts3_tokenizer() in place of the library's: its one-argument form hands out a tokenizer's
// address whenever the name is a bound parameter, whatever the connection's settings say.
void RefuseTokenizer(sqlite3_context* context, int /*argc*/, sqlite3_value** /*argv*/) noexcept {
  // Every connection loads the same library: the error entry point of any serves.
  if (auto* api = static_cast<TSQLite3API*>(g_refuse_api.load()))
    api->sqlite3_result_error(context, vquery_msg::kTokenizerDisabled, -1);
}

}  // namespace

// ---- connection ----------------------------------------------------------------------------

TQlVirtualConnection::TQlVirtualConnection()
    : module_(std::make_unique<TSQLiteVirtualModule>(*this, kVirtualModuleName)) {
  SetDatabase(":memory:");
  SetEnableSharedCache(false);
}

TQlVirtualConnection::TQlVirtualConnection(void* owner) : TQlVirtualConnection() {
  owner_ = owner;
}

TQlVirtualConnection::~TQlVirtualConnection() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report a failed close.
  }
  // Sources registered but never connected are freed here as well.
  module_->Tables().Clear();
}

TClassRef<TQlCommand> TQlVirtualConnection::GetCommandClass() const {
  return MakeClassRef<TQlVirtualCommand, TQlCommand>("TQlVirtualCommand");
}

TClassRef<TQlRecordSet> TQlVirtualConnection::GetRecordSetClass() const {
  return MakeClassRef<TQlVirtualRecordSet, TQlRecordSet>("TQlVirtualRecordSet");
}

TClassRef<TQlMapRules> TQlVirtualConnection::GetMapRulesClass() const {
  return MakeClassRef<TVirtualMapRules, TQlMapRules>("TVirtualMapRules");
}

void TQlVirtualConnection::Connect(const std::string& connect_string) {
  if (GetConnected())
    return;
  try {
    TSQLiteConnection::Connect(connect_string);
    Harden();
    module_->InternalCreateModule();
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The connect failure is the error to report.
    }
    throw;
  }
}

void TQlVirtualConnection::Harden() {
  TSQLite3API& api = API();
  sqlite3* db = api.Database();
  // The statements come from users: no write to SQLite's own schema or file internals, no
  // function or virtual table run from a schema, no tokenizer pointers handed out, and no
  // extension loaded (a library would run with the rights of this process).
  if (TSQLite3API::IsLinked(api.sqlite3_db_config)) {
    const std::pair<int, int> settings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
    };
    for (const auto& [option, value] : settings) {
      int now = -1;
      Check(api.sqlite3_db_config(db, option, value, &now));
    }
  }
  if (TSQLite3API::IsLinked(api.sqlite3_enable_load_extension))
    Check(api.sqlite3_enable_load_extension(db, 0));
  if (TSQLite3API::IsLinked(api.sqlite3_create_function)) {
    g_refuse_api.store(&api);
    for (int argc = 1; argc <= 2; ++argc) {
      Check(api.sqlite3_create_function(db, "fts3_tokenizer", argc, SQLITE_UTF8, nullptr,
                                        &RefuseTokenizer, nullptr, nullptr));
    }
  }
}

void TQlVirtualConnection::Disconnect() {
  TSQLiteVirtualTables& tables = module_->Tables();
  // Without an open database there is nothing to drop; the sources are still freed below.
  const bool open = GetConnected() && API().Database() != nullptr;
  // Tables left to the database's close, whose sources are closed here afterwards.
  std::vector<TSQLiteVirtualTable*> closing;
  if (open) {
    for (int i = tables.Count() - 1; i >= 0; --i) {
      TSQLiteVirtualTable& table = tables[i];
      if (!table.Created())
        continue;
      // A database in memory takes its tables with it when it closes; only a database file
      // would keep a table that is not dropped. Dropping costs a statement per table, in a
      // folder of hundreds of tables.
      if (InFileDatabase(table.Schema())) {
        try {
          ExecCommand("DROP TABLE IF EXISTS " + table.FullName());
        } catch (...) {
          // Disconnecting goes on: closing the database releases the table anyway.
        }
      } else {
        closing.push_back(&table);
      }
      table.SetCreated(false);
    }
  }
  attached_schemas_.clear();
  // The database goes first: SQLite still holds the records of tables it did not drop and
  // reads them while it closes, so they are closed and freed only afterwards.
  const auto release = [&] {
    for (TSQLiteVirtualTable* table : closing) {
      try {
        table->InternalDropTable();
      } catch (...) {
        // A source that fails to close is freed all the same.
      }
    }
    tables.Clear();
  };
  try {
    TSQLiteConnection::Disconnect();
  } catch (...) {
    release();
    throw;
  }
  release();
}

bool TQlVirtualConnection::InFileDatabase(const std::string& schema) {
  TSQLite3API& api = API();
  if (!TSQLite3API::IsLinked(api.sqlite3_db_filename))
    return true;  // cannot tell: drop, as a file would need
  const std::string name = schema.empty() ? std::string("main") : sql_info_.Unquote(schema);
  const char* file = api.sqlite3_db_filename(api.Database(), name.c_str());
  return file != nullptr && *file != '\0';
}

bool TQlVirtualConnection::SetProp(int prop, const Variant& value) {
  if (prop == prTableCreationMode) {
    const int mode = value.AsInteger();
    // Mode 1 drops a statement's tables after it ran, which also unregisters them: a table
    // could serve one statement only. This system always creates every table up front.
    if (mode != 0)
      throw Exception(Format(vquery_msg::kCreationModeNotSupported, mode));
    creation_mode_ = 0;
    return true;
  }
  return TSQLiteConnection::SetProp(prop, value);
}

bool TQlVirtualConnection::GetProp(int prop, Variant& value) const {
  if (prop == prTableCreationMode) {
    value = Variant(static_cast<std::int32_t>(creation_mode_));
    return true;
  }
  return TSQLiteConnection::GetProp(prop, value);
}

std::string TQlVirtualConnection::NormalizeSchema(const std::string& schema) const {
  if (SameTextAscii(schema, "main"))
    return std::string();
  return sql_info_.QuoteIfNeed(sql_info_.Unquote(schema));
}

std::string TQlVirtualConnection::NormalizeTable(const std::string& table) const {
  return sql_info_.QuoteIfNeed(sql_info_.Unquote(table));
}

std::string TQlVirtualConnection::FullName(const std::string& schema,
                                           const std::string& table) const {
  return schema.empty() ? table : schema + "." + table;
}

void TQlVirtualConnection::RegisterVirtualData(const std::string& schema, const std::string& table,
                                               std::unique_ptr<TVirtualData> data) {
  XB_ASSERT(data != nullptr);
  const std::string s = NormalizeSchema(schema);
  if (table.empty())
    throw Exception(vquery_msg::kTableNameEmpty);
  const std::string t = NormalizeTable(table);
  if (module_->Tables().Find(s, t) != nullptr)
    throw EVirtualQueryError(Format(vquery_msg::kTableAlreadyRegistered, FullName(s, t)));
  module_->Tables().Add(std::make_unique<TSQLiteVirtualTable>(*module_, std::move(data), t, s));
}

void TQlVirtualConnection::UnregisterVirtualData(const std::string& schema,
                                                 const std::string& table) {
  DoDropTable(schema, table);
}

void TQlVirtualConnection::DoCreateTable(const std::string& schema, const std::string& table) {
  const std::string s = NormalizeSchema(schema);
  const std::string t = NormalizeTable(table);
  TSQLiteVirtualTable* found = module_->Tables().Find(s, t);
  if (found == nullptr)
    throw EVirtualQueryError(Format(vquery_msg::kTableNotFound, FullName(s, t)));
  // Each registered table is created once, whatever order registrations and creation
  // passes came in.
  if (found->Created())
    return;
  if (!s.empty() && !std::binary_search(attached_schemas_.begin(), attached_schemas_.end(), s)) {
    // The normalised name: a schema that needs quotes is attached under its quoted spelling.
    ExecCommand("ATTACH DATABASE ':memory:' AS " + s);
    attached_schemas_.insert(
        std::lower_bound(attached_schemas_.begin(), attached_schemas_.end(), s), s);
  }
  ExecCommand("CREATE VIRTUAL TABLE " + found->FullName() + " USING " + module_->Name());
  found->SetCreated(true);
}

void TQlVirtualConnection::DoDropTable(const std::string& schema, const std::string& table) {
  TSQLiteVirtualTable* found =
      module_->Tables().Find(NormalizeSchema(schema), NormalizeTable(table));
  if (found == nullptr)
    return;
  DropTable(*found);
}

void TQlVirtualConnection::DropTable(TSQLiteVirtualTable& table) {
  if (table.Created() && GetConnected() && API().Database() != nullptr) {
    ExecCommand("DROP TABLE IF EXISTS " + table.FullName());
    table.SetCreated(false);
  }
  module_->Tables().Remove(&table);
}

void TQlVirtualConnection::CreateMissingTables() {
  TSQLiteVirtualTables& tables = module_->Tables();
  for (int i = 0; i < tables.Count(); ++i) {
    TSQLiteVirtualTable& table = tables[i];
    if (!table.Created())
      DoCreateTable(table.Schema(), table.TableName());
  }
}

int TQlVirtualConnection::CreatedCountValue() const {
  int count = 0;
  TSQLiteVirtualTables& tables = module_->Tables();
  for (int i = 0; i < tables.Count(); ++i)
    count += tables[i].Created() ? 1 : 0;
  return count;
}

bool TQlVirtualConnection::TablesCreated() const {
  return CreatedCountValue() == module_->Tables().Count();
}

bool TQlVirtualConnection::GetFieldDataType(const std::string& type_name, TFieldType& data_type,
                                            int& length, int& scale) const {
  const auto it = type_list_.find(AsciiLower(type_name));
  if (it == type_list_.end())
    return false;
  data_type = it->second.DataType;
  length = it->second.Length;
  scale = it->second.Scale;
  return true;
}

TSQLiteVirtualTables& TQlVirtualConnection::GetTables() {
  return module_->Tables();
}

// ---- command -------------------------------------------------------------------------------

TClassRef<TQlMapRules> TQlVirtualCommand::GetMapRulesClass() const {
  return MakeClassRef<TVirtualMapRules, TQlMapRules>("TVirtualMapRules");
}

TQlVirtualConnection* TQlVirtualCommand::VirtualConnection() const {
  return dynamic_cast<TQlVirtualConnection*>(SQLiteConnection());
}

void TQlVirtualCommand::InternalCreateTables() {
  TQlVirtualConnection* connection = VirtualConnection();
  if (connection != nullptr && connection->GetConnected())
    connection->CreateMissingTables();
}

void TQlVirtualCommand::Prepare() {
  // SQLite resolves table names while it prepares: the tables must exist by then.
  if (!GetPrepared())
    InternalCreateTables();
  TSQLiteCommand::Prepare();
}

void TQlVirtualCommand::InternalExecute() {
  InternalCreateTables();
  TSQLiteCommand::InternalExecute();
}

// ---- record set ----------------------------------------------------------------------------

std::unique_ptr<TQlCommand> TQlVirtualRecordSet::CreateCommand() {
  return std::make_unique<TQlVirtualCommand>();
}

TQlVirtualConnection* TQlVirtualRecordSet::VirtualConnection() {
  return dynamic_cast<TQlVirtualConnection*>(GetConnection());
}

void TQlVirtualRecordSet::InternalCreateTables() {
  if (auto* command = dynamic_cast<TQlVirtualCommand*>(&GetCommand()))
    command->InternalCreateTables();
}

void TQlVirtualRecordSet::InternalDropTables() {
  if (auto* command = dynamic_cast<TQlVirtualCommand*>(&GetCommand()))
    command->InternalDropTables();
}

void TQlVirtualRecordSet::InternalPrepare() {
  try {
    InternalCreateTables();
    TSQLiteRecordSet::InternalPrepare();
  } catch (...) {
    InternalDropTables();
    throw;
  }
}

void TQlVirtualRecordSet::InternalOpen() {
  try {
    InternalCreateTables();
    TSQLiteRecordSet::InternalOpen();
  } catch (...) {
    InternalDropTables();
    throw;
  }
}

void TQlVirtualRecordSet::InternalClose() {
  TSQLiteRecordSet::InternalClose();
  InternalDropTables();
}

void TQlVirtualRecordSet::DoBeforeFetch() {
  TSQLiteRecordSet::DoBeforeFetch();
  if (reopening_)
    return;
  if (TQlVirtualConnection* connection = VirtualConnection()) {
    TSQLiteVirtualTables& tables = connection->GetTables();
    for (int i = 0; i < tables.Count(); ++i)
      tables[i].Data().BeforeFetch(false);
  }
}

void TQlVirtualRecordSet::DoAfterFetch() {
  TSQLiteRecordSet::DoAfterFetch();
  if (TQlVirtualConnection* connection = VirtualConnection()) {
    TSQLiteVirtualTables& tables = connection->GetTables();
    for (int i = 0; i < tables.Count(); ++i)
      tables[i].Data().AfterFetch();
  }
}

void TQlVirtualRecordSet::Reopen() {
  if (TQlVirtualConnection* connection = VirtualConnection()) {
    TSQLiteVirtualTables& tables = connection->GetTables();
    for (int i = 0; i < tables.Count(); ++i)
      tables[i].Data().BeforeFetch(true);
  }
  reopening_ = true;
  try {
    TSQLiteRecordSet::Reopen();
  } catch (...) {
    reopening_ = false;
    throw;
  }
  reopening_ = false;
}

int TQlVirtualRecordSet::GetDBType(const std::string& type_name, int /*length*/, int /*scale*/) {
  std::uint16_t db_type = TVirtualConverterManager::GetDBType(type_name);
  if (db_type == kVirtualUnknown) {
    TFieldType data_type = ftUnknown;
    int l = 0;
    int s = 0;
    TQlVirtualConnection* connection = VirtualConnection();
    if (connection != nullptr && connection->GetFieldDataType(type_name, data_type, l, s))
      db_type = TVirtualConverterManager::DataTypeToDBType(data_type);
  }
  return db_type;
}

TFieldType TQlVirtualRecordSet::GetDataType(const std::string& type_name, int db_type, int length,
                                            int scale) {
  if (db_type == kVirtualNumeric) {
    TSQLiteCommand& command = SQLiteCommand();
    const TSQLiteConnection* connection = command.SQLiteConnection();
    if (command.EnableFMTBCD() || (connection != nullptr && connection->EnableFMTBCD()))
      return ftFmtBCD;
    if (command.EnableBCD() || (connection != nullptr && connection->EnableBCD()))
      return ftBCD;
    return ftDouble;
  }
  const TFieldType data_type =
      db_type > 0 ? TVirtualConverterManager::GetDBType(static_cast<std::uint16_t>(db_type))
                  : ftUnknown;
  // A name the virtual layer does not know (a native table's column, an expression's type)
  // is typed as the SQLite client types it.
  if (data_type == ftUnknown)
    return TSQLiteRecordSet::GetDataType(type_name, db_type, length, scale);
  return data_type;
}

}  // namespace xb
