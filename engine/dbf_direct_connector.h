#pragma once

// The direct-mode connector of a DBF connection and its folder catalogue. Connecting turns
// every .dbf file of the folder into a table of an in-memory SQL connection of the virtual
// query layer: one TDBFData row source per file, registered under the file's name without
// extension.
//
// Ownership: the DBF connection owns the connector; the connector owns the virtual
// connection and the catalogue; the virtual connection owns the registered row sources.
// Single-threaded: the connection's thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contract/file_system.h"
#include "contract/journal_file_system.h"
#include "contract/progress.h"
#include "contract/ql_connection.h"
#include "engine/dbf_data.h"
#include "engine/dbf_transactions.h"
#include "vquery/virtual_connection.h"

namespace xb {

// Why a file's name (without extension) cannot be a table name; "" when it can: empty,
// reserved for SQLite's own tables (sqlite_...), holding control characters, or starting
// with a quote character.
std::string TableNameProblem(const std::string& name);

// A file of the folder that got no table, and why.
struct TDBFSkippedFile {
  std::string FileName;  // as listed
  std::string Reason;    // kNameReserved, kNameInvalid
};

// The folder catalogue: the table files of one folder.
class TDBFDatabase {
 public:
  // Neither argument is owned; both outlive the catalogue.
  TDBFDatabase(TQlVirtualConnection& connection, TFileSystem& file_system, const std::string& path);

  // Appends the name (with extension, as the file system spells it) of every file of the
  // folder whose extension is .dbf in any letter case; folders are skipped. The list is
  // not cleared first.
  void GetTableNames(std::vector<std::string>& list) const;

  TQlVirtualConnection& Connection() const { return connection_; }
  const std::string& Path() const { return path_; }

 private:
  TQlVirtualConnection& connection_;  // not owned
  TFileSystem& file_system_;          // not owned
  std::string path_;                  // folder path as given
};

class TCustomDBFDirectConnector {
 public:
  // `connection` is the owning DBF connection (not owned). `file_system` (not owned)
  // outlives the connector; every table file is reached through it.
  TCustomDBFDirectConnector(TQlConnection* connection, TFileSystem& file_system);
  // Disconnects and frees the internal connection.
  virtual ~TCustomDBFDirectConnector();
  TCustomDBFDirectConnector(const TCustomDBFDirectConnector&) = delete;
  TCustomDBFDirectConnector& operator=(const TCustomDBFDirectConnector&) = delete;

  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetDatabaseName(const std::string& value) = 0;

  // The options every table gets at the next Connect.
  void SetTableOptions(const TDBFTableOptions& options) { table_options_ = options; }
  const TDBFTableOptions& TableOptions() const { return table_options_; }

  // Where long DDL operations (PACK, REINDEX, ALTER TABLE, CREATE INDEX) and table scans of
  // this connection report how far they are; empty: nowhere. Called on the connection's
  // thread.
  void SetProgress(TProgressFn progress) { progress_ = std::move(progress); }
  const TProgressFn& Progress() const { return progress_; }

  TQlVirtualConnection* GetInternalConnection() const { return internal_connection_.get(); }
  TQlConnection* Connection() const { return connection_; }
  TFileSystem& FileSystem() const { return file_system_; }

 protected:
  TQlConnection* connection_;                                  // owner; not owned
  TFileSystem& file_system_;                                   // not owned
  std::unique_ptr<TQlVirtualConnection> internal_connection_;  // owned; null in the base
  TDBFTableOptions table_options_;                             // for the tables' row sources
  TProgressFn progress_;  // DDL and scan progress; may be empty
};

class TDBFDirectConnector : public TCustomDBFDirectConnector {
 public:
  TDBFDirectConnector(TQlConnection* connection, TFileSystem& file_system,
                      const std::string& database_name);
  ~TDBFDirectConnector() override;

  // Every table file of the connection is reached through this journal, so that SQLite's
  // transactions and the direct transaction can undo exactly what they wrote.
  TJournalFileSystem& Journal() { return *journal_; }
  TDBFTransactions& Transactions() { return *transactions_; }

  // Registers every table file of the folder and opens the SQL connection. Raises
  // '"%s" is not a valid path' for a missing folder (nothing registered, the SQL connection
  // stays closed). A table file that cannot be read is registered all the same and fails
  // only the statements that touch it (TDBFData::Unreadable); files whose names differ
  // only in letter case share one such table, whose reason names them all; a file whose
  // name cannot be a table name is skipped (SkippedFiles).
  void Connect() override;
  // Values read as NULL since the last Connect because they could not be decoded (the
  // BadValuesNull table option); SQL: dbf_bad_values().
  std::int64_t BadValueCount() const { return bad_values_; }
  // The files the last Connect skipped, in listing order.
  const std::vector<TDBFSkippedFile>& SkippedFiles() const { return skipped_; }
  // Closes the SQL connection (dropping every table and freeing the row sources).
  void Disconnect() override;
  // A new catalogue when the text differs from the current one (exact comparison).
  void SetDatabaseName(const std::string& value) override;

  // The registered table SQL knows as `name` (letter case ignored), or nullptr.
  TSQLiteVirtualTable* FindTable(const std::string& name) const;
  // Registers the table file `file_name` of the folder under its name without extension
  // (as Connect does, a file that cannot be classified becoming an unreadable table) and
  // creates its SQL table. Raises when the name is registered already.
  void AttachTable(const std::string& file_name);
  // Drops the SQL table `table_name` and unregisters it, freeing its row source (and so
  // closing its files). An unregistered name does nothing.
  void DetachTable(const std::string& table_name);
  // Whether a transaction of SQLite or the framework is open on the connection.
  bool InTransaction() const;

  TDBFDatabase* Database() const { return database_.get(); }
  const std::string& DatabaseName() const { return database_name_; }

 private:
  // Makes every registered table forget what it read from its files.
  void RereadTables();
  // A row source for the table file `file_name` of the folder, with the connection's
  // options, counters and transactions.
  std::unique_ptr<TDBFData> MakeTableData(const std::string& file_name);
  void SetUpTableData(TDBFData& data);

  std::unique_ptr<TJournalFileSystem> journal_;     // owned; wraps the connection's files
  std::unique_ptr<TDBFTransactions> transactions_;  // owned; over journal_
  std::unique_ptr<TDBFDatabase> database_;          // owned; replaced when the folder changes
  std::string database_name_;                       // folder path from the connection
  std::vector<TDBFSkippedFile> skipped_;            // files the last Connect skipped
  std::int64_t bad_values_ = 0;                     // values read as NULL (BadValuesNull)
};

// What the direct command and record set need of the DBF connection they are bound to. The
// provider's connection implements it; the engine cannot name the provider's class.
class DirectConnectionHost {
 public:
  virtual ~DirectConnectionHost() = default;
  // The connector, or nullptr before the first direct connect.
  virtual TCustomDBFDirectConnector* DirectConnector() const = 0;
};

}  // namespace xb
