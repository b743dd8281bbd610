#pragma once

// TQlVirtualConnection: an SQLite connection on a private in-memory database whose tables are
// all virtual. Callers register row sources (TVirtualData) by schema and table name; before a
// statement of the SQL layer runs, every registered source that has no SQLite table yet is
// declared as a virtual table of the module "VelaModule", each exactly once.
// TQlVirtualCommand and TQlVirtualRecordSet are the SQLite command and record set with that
// creation step and with the declared column types mapped back to the sources' data types.
//
// Lifecycle: created -> sources registered (no SQL runs; no open database needed) -> Connect
// (":memory:" opened, module registered) -> statements (tables created on first need) ->
// Disconnect (tables dropped, sources freed, database closed).
//
// One thread at a time. Commands and record sets must be destroyed before the connection.

#include <cstdint>
#include <memory>
#include <string>

#include "contract/map_rules.h"
#include "sqlite/sqlite_command.h"
#include "sqlite/sqlite_connection.h"
#include "sqlite/sqlite_info.h"
#include "sqlite/sqlite_map_rules.h"
#include "sqlite/sqlite_record_set.h"
#include "vquery/virtual_data.h"
#include "vquery/virtual_module.h"

namespace xb {

// Table-creation mode setting (8-bit): 0 creates every registered table before the first
// statement. Mode 1 (per statement) is not supported.
inline constexpr int prTableCreationMode = 1021;

// Name of the module every virtual table uses.
inline constexpr const char* kVirtualModuleName = "VelaModule";

// Identifier rules of the virtual layer: SQLite's, quoting with double quotes.
class TQlVirtualSQLInfo : public TSQLiteInfo {
 public:
  char LeftQuote() const override { return '"'; }
  char RightQuote() const override { return '"'; }
};

class TQlVirtualConnection : public TSQLiteConnection {
 public:
  // Database ":memory:", shared cache off, creation mode 0.
  TQlVirtualConnection();
  // `owner` is kept for the creator and never used here; not owned.
  explicit TQlVirtualConnection(void* owner);
  // Disconnects (dropping and freeing every registered source).
  ~TQlVirtualConnection() override;

  TClassRef<TQlCommand> GetCommandClass() const override;
  TClassRef<TQlRecordSet> GetRecordSetClass() const override;
  TClassRef<TQlMapRules> GetMapRulesClass() const override;

  // Opens the in-memory database and registers the module; on failure disconnects and
  // re-raises.
  void Connect(const std::string& connect_string) override;
  // Drops every registered table (last to first; skipped when the database is not open),
  // frees every source and closes the database.
  void Disconnect() override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;

  // Registers `data` under (schema, table); from now on the table owns it. No SQL runs.
  // Raises Exception "Table name cannot be empty" and EVirtualQueryError
  // "Table %s already registered" (full name, letter case ignored).
  void RegisterVirtualData(const std::string& schema, const std::string& table,
                           std::unique_ptr<TVirtualData> data);
  // Drops the table's SQLite table if it exists and unregisters it, freeing its source. An
  // unregistered name does nothing.
  void UnregisterVirtualData(const std::string& schema, const std::string& table);
  // Creates the SQLite virtual table of a registered source (ATTACH of a new schema first).
  // Raises EVirtualQueryError "Table %s is not found"; SQLite's errors as ESQLiteError. A
  // table that already exists is left alone.
  void DoCreateTable(const std::string& schema, const std::string& table);
  // Drops and unregisters (same as UnregisterVirtualData).
  void DoDropTable(const std::string& schema, const std::string& table);
  // Creates every registered table that does not exist yet, in registration order. Requires
  // an open database.
  void CreateMissingTables();

  // Looks the lower-cased name up in the type list.
  bool GetFieldDataType(const std::string& type_name, TFieldType& data_type, int& length,
                        int& scale) const;
  TVirtualTypeList& TypeList() { return type_list_; }
  // The registered tables (the module's list).
  TSQLiteVirtualTables& GetTables();
  TSQLiteVirtualModule& Module() { return *module_; }
  const TQlVirtualSQLInfo& SQLInfo() const { return sql_info_; }
  void* Owner() const { return owner_; }
  // Number of registered tables whose SQLite table exists.
  int CreatedCount() const { return CreatedCountValue(); }
  // True when every registered table exists.
  bool TablesCreated() const;
  // Normalised names: schema "" for "main", else QuoteIfNeed(Unquote(schema)); the table
  // QuoteIfNeed(Unquote(table)).
  std::string NormalizeSchema(const std::string& schema) const;
  std::string NormalizeTable(const std::string& table) const;

 private:
  std::string FullName(const std::string& schema, const std::string& table) const;
  // Settings for a database that runs statements typed by users (see the .cpp).
  void Harden();
  void DropTable(TSQLiteVirtualTable& table);
  // Whether the (normalised) schema's database is a file, which keeps a table until it is
  // dropped; true when the library cannot tell.
  bool InFileDatabase(const std::string& schema);
  int CreatedCountValue() const;

  void* owner_ = nullptr;                         // creator's object; not owned
  std::unique_ptr<TSQLiteVirtualModule> module_;  // owned; "VelaModule"
  std::vector<std::string> attached_schemas_;     // normalised, sorted
  TVirtualTypeList type_list_;                    // lower-case type name -> entry
  std::uint8_t creation_mode_ = 0;                // always 0
  TQlVirtualSQLInfo sql_info_;                    // quoting rules
};

class TQlVirtualCommand : public TSQLiteCommand {
 public:
  TClassRef<TQlMapRules> GetMapRulesClass() const override;

  TQlVirtualConnection* VirtualConnection() const;
  // Creates the missing virtual tables first: SQLite resolves names while it prepares.
  void Prepare() override;
  // Creates every registered table that does not exist yet (a no-op when all exist).
  void InternalCreateTables();
  // Mode 1 only; nothing to do in mode 0.
  void InternalDropTables() {}

 protected:
  // InternalCreateTables, then the SQLite command's execute.
  void InternalExecute() override;
};

class TQlVirtualRecordSet : public TSQLiteRecordSet {
 public:
  // Every registered source's BeforeFetch(true) around the base reopen.
  void Reopen() override;
  // The virtual converter manager's database type for a declared type name; for a name it
  // does not know but the connection's type list does, the type list's data type.
  int GetDBType(const std::string& type_name, int length, int scale) override;
  // NUMERIC (5019) gives FMTBCD, BCD or float by the command's and connection's options;
  // other virtual database types their data type; 0 falls back to the SQLite record set.
  TFieldType GetDataType(const std::string& type_name, int db_type, int length, int scale) override;

  void InternalCreateTables();
  void InternalDropTables();

 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;
  void InternalPrepare() override;
  void InternalOpen() override;
  void InternalClose() override;
  void DoBeforeFetch() override;
  void DoAfterFetch() override;

 private:
  TQlVirtualConnection* VirtualConnection();

  bool reopening_ = false;  // inside Reopen
};

}  // namespace xb
