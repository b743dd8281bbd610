#pragma once

// The SQLite module "VelaModule": the bridge between SQLite's virtual-table interface and the
// row sources (TVirtualData). Every registered source is one TSQLiteVirtualTable; SQLite's
// CREATE VIRTUAL TABLE ... USING VelaModule binds to it, scans run through
// TSQLiteVirtualTableCursor and changes arrive through xUpdate.
//
// Nothing crosses into SQLite: every callback is a noexcept trampoline that turns an
// exception into a result code (ESQLiteError: its code; anything else: 1) with the message in
// the vtab's zErrMsg, allocated with the loaded library's sqlite3_malloc.
//
// Every SQLite call goes through the connection's TSQLite3API table (nothing links
// libsqlite3). Thread: the thread that steps the connection's statements.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "vquery/virtual_data.h"

namespace xb {

class TQlVirtualConnection;
class TSQLiteVirtualModule;
class TSQLiteVirtualTable;

// Module arguments of xCreate/xConnect: 0 module name, 1 database name, 2 table name.
using TSQLiteArgs = std::vector<std::string>;

class TSQLiteVirtualTableCursor {
 public:
  // `table` outlives the cursor (SQLite closes cursors before it disconnects the table).
  explicit TSQLiteVirtualTableCursor(TSQLiteVirtualTable& table);
  ~TSQLiteVirtualTableCursor();
  TSQLiteVirtualTableCursor(const TSQLiteVirtualTableCursor&) = delete;
  TSQLiteVirtualTableCursor& operator=(const TSQLiteVirtualTableCursor&) = delete;

  // The record SQLite receives, and the way back from it.
  sqlite3_vtab_cursor* Record() { return &record_.base; }
  static TSQLiteVirtualTableCursor& FromRecord(sqlite3_vtab_cursor* record);

  // xFilter: the scan's constraints are the plan's templates (carried in `idx_str`, see
  // BestIndex) with the values of argv; the source's Open gives the first bookmark. Raises
  // what the source raises; returns 16 (SQLITE_CORRUPT, as the module always answered) for
  // an inactive source.
  int Filter(int idx_num, const char* idx_str, int argc, sqlite3_value** argv);
  void Close();
  void Next();
  bool Eof() const { return TVirtualData::Eof(bookmark_); }
  std::int64_t GetRowid() const { return bookmark_; }
  // xColumn: the value of `column` in the cursor's row, handed to SQLite through `context`.
  void GetFieldValue(sqlite3_context* context, int column);

  TSQLiteVirtualTable& Table() { return table_; }
  const TVirtualConstraints& Constraints() const { return constraints_; }
  std::int64_t Bookmark() const { return bookmark_; }

 private:
  struct CursorRecord {
    sqlite3_vtab_cursor base;          // SQLite's part; must stay first
    TSQLiteVirtualTableCursor* owner;  // back pointer
  };

  // Positions the shared source on this cursor's row when another cursor or an update moved
  // it since this cursor last read.
  void PositionSource();
  // PositionSource's move, for a source another cursor (or an update) moved.
  void RepositionSource();
  // A direct text or date of the source.
  void ResultText(sqlite3_context* context, const TVirtualFieldText& text);
  // A double for a column; a whole one as an integer when the column has numeric affinity.
  void ResultDouble(sqlite3_context* context, double d, bool numeric_affinity);
  // A number the source gives as decimal text (numeric table fields): see the definition
  // for which form SQLite receives. Text that is no number raises the conversion error.
  void ResultNumberText(sqlite3_context* context, const Variant& v, bool numeric_affinity);
  // False, with no result set, when `text` is no decimal number.
  bool ResultNumberText(sqlite3_context* context, std::string_view text, bool numeric_affinity);

  TSQLiteVirtualTable& table_;       // not owned
  CursorRecord record_{};            // handed to SQLite
  TVirtualConstraints constraints_;  // the current scan's conditions
  std::int64_t bookmark_ = -1;       // current row, -1 when none
  bool scanning_ = false;            // a scan was opened and not yet closed at the source
};

class TSQLiteVirtualTable {
 public:
  // Takes ownership of `data`. `module` outlives the table.
  TSQLiteVirtualTable(TSQLiteVirtualModule& module, std::unique_ptr<TVirtualData> data,
                      const std::string& table_name, const std::string& schema);
  ~TSQLiteVirtualTable();
  TSQLiteVirtualTable(const TSQLiteVirtualTable&) = delete;
  TSQLiteVirtualTable& operator=(const TSQLiteVirtualTable&) = delete;

  sqlite3_vtab* Record() { return &record_.base; }
  static TSQLiteVirtualTable& FromRecord(sqlite3_vtab* record);

  // Declares the columns to SQLite (xCreate/xConnect).
  void InternalCreateTable();
  // xDestroy: the source's Close.
  void InternalDropTable();
  // Reads one sqlite3_value into `value`.
  void ReadValue(TVirtualValue& value, sqlite3_value* source) const;
  // Puts `message` (a copy from sqlite3_malloc) into the vtab's zErrMsg, freeing an old one.
  void AddLastError(const std::string& message);
  void StartTransaction();
  void SyncTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  void Savepoint(int savepoint);
  void ReleaseSavepoint(int savepoint);
  void RollbackToSavepoint(int savepoint);
  // xBestIndex. The constraints the source evaluates get contiguous argvIndex values; their
  // templates (field, operation) travel with the plan in idxStr ("field,op;..."), so a plan
  // owns its templates and nothing accumulates over the table's life.
  int BestIndex(sqlite3_index_info* info);
  int OpenCursor(sqlite3_vtab_cursor** cursor);
  int CloseCursor(TSQLiteVirtualTableCursor* cursor);
  // xUpdate.
  int Update(int argc, sqlite3_value** argv, sqlite3_int64* rowid);

  TSQLiteVirtualModule& Module() { return module_; }
  TVirtualData& Data() { return *data_; }
  const std::string& Schema() const { return schema_; }
  const std::string& TableName() const { return table_name_; }
  // Schema + "." + table, or the table alone for the main database.
  std::string FullName() const;
  // True when the source declared no columns and the module supplied the "_id" key column,
  // which always reads as null.
  bool SyntheticKey() const { return synthetic_key_; }
  // Whether column `column` was declared with a type of numeric affinity (NUMERIC, MONEY,
  // BCD, ...), whose integral values SQLite stores as integers.
  bool NumericAffinity(int column) const;
  // What every cell of a column needs to know, worked out when the table is declared.
  struct TColumnPlan {
    TFieldType type = ftUnknown;    // the source's data type of the field
    bool numeric_affinity = false;  // see NumericAffinity
  };
  // The columns as declared; a column index SQLite hands over is below its size.
  const std::vector<TColumnPlan>& Columns() const { return columns_; }

  // Whether the SQLite virtual table exists (created and not yet dropped).
  bool Created() const { return created_; }
  void SetCreated(bool value) { created_ = value; }

  // The cursor whose row the source stands on; nullptr when unknown (after an update).
  TSQLiteVirtualTableCursor* PositionedCursor() const { return positioned_cursor_; }
  void SetPositionedCursor(TSQLiteVirtualTableCursor* cursor) { positioned_cursor_ = cursor; }

 private:
  struct TableRecord {
    sqlite3_vtab base;           // SQLite's part; must stay first
    TSQLiteVirtualTable* owner;  // back pointer
  };
  struct OrderByTerm {
    int column;       // column index
    bool descending;  // DESC
  };

  TSQLiteVirtualModule& module_;                     // not owned
  TableRecord record_{};                             // handed to SQLite
  std::string schema_;                               // empty for the main database
  std::string table_name_;                           // normalised (quoted when needed)
  std::unique_ptr<TVirtualData> data_;               // owned source
  bool synthetic_key_ = false;                       // "_id" supplied for a field-less source
  std::vector<TColumnPlan> columns_;                 // per column, from the declaration
  std::vector<OrderByTerm> order_by_;                // last BestIndex's ORDER BY; not used
  std::vector<TSQLiteVirtualTableCursor*> cursors_;  // open cursors; owned through SQLite
  TSQLiteVirtualTableCursor* positioned_cursor_ = nullptr;  // see PositionedCursor
  bool created_ = false;                                    // the SQLite table exists
};

// Asked for every cell: inline, so a scan whose source stands on its row pays a compare.
inline void TSQLiteVirtualTableCursor::PositionSource() {
  if (table_.PositionedCursor() != this)
    RepositionSource();
}

// Owning list of registered tables in registration order.
class TSQLiteVirtualTables {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TSQLiteVirtualTable& operator[](int index) const { return *items_[static_cast<size_t>(index)]; }
  // The first table whose schema and name equal the arguments (letter case ignored), or null.
  TSQLiteVirtualTable* Find(const std::string& schema, const std::string& table) const;
  TSQLiteVirtualTable& Add(std::unique_ptr<TSQLiteVirtualTable> table);
  // Frees the table (and its source).
  void Remove(TSQLiteVirtualTable* table);
  void Clear();

 private:
  std::vector<std::unique_ptr<TSQLiteVirtualTable>> items_;  // owned
};

class TSQLiteVirtualModule {
 public:
  // `connection` owns the module and outlives it.
  TSQLiteVirtualModule(TQlVirtualConnection& connection, const std::string& name);
  ~TSQLiteVirtualModule();
  TSQLiteVirtualModule(const TSQLiteVirtualModule&) = delete;
  TSQLiteVirtualModule& operator=(const TSQLiteVirtualModule&) = delete;

  // Registers the module with the connection's open database (sqlite3_create_module).
  void InternalCreateModule();
  // xCreate/xConnect: finds the registered table of argv's schema and name and declares it.
  int CreateTable(bool create, char** error_message, sqlite3_vtab** vtab, int argc,
                  const char* const* argv) noexcept;
  // The registered table for the arguments, declared; nullptr when none is registered.
  TSQLiteVirtualTable* DoCreateTable(const TSQLiteArgs& args);
  TSQLiteVirtualTable* DoConnectTable(const TSQLiteArgs& args) { return DoCreateTable(args); }

  TQlVirtualConnection& Connection() { return connection_; }
  TSQLiteVirtualTables& Tables() { return tables_; }
  const std::string& Name() const { return name_; }

 private:
  TQlVirtualConnection& connection_;  // owner, not owned
  TSQLiteVirtualTables tables_;       // registered tables
  sqlite3_module module_record_{};    // handed to SQLite; version 0
  std::string name_;                  // "VelaModule"
};

}  // namespace xb
