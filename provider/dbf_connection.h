#pragma once

// TDBFConnection: the "DBF" provider's connection. In direct mode (the Direct switch, set
// before connecting) it owns a TDBFDirectConnector that makes every .dbf file of the
// Database folder a table of an in-memory SQL connection, and hands out the direct engine's
// command, record set, transaction, loader and metadata classes. In driver mode it is an ODBC
// connection (TODBCConnection, through the driver manager loaded at run time) opened with
// GetConnectionString for the driver named by ODBCDriver, and hands out the thin driver-mode
// classes (provider/dbf_driver_mode.h).
//
// Properties: 4 connection time-out, 24 Database, 26 maximum string size (254, read only),
// 90 UseUnicode, 1009 column-wise binding, 2001 CollatingSequence, 2002 Direct, 2003 DBFFormat
// (TDBFFormat ordinal), 2004-2007 the direct engine's table options, 2008 ODBCDriver.
//
// Lifecycle: created -> Connect (direct: connector created on first connect and reused;
// the catalogue is rebuilt only when Database changed) -> Disconnect. One thread at a time.
// Commands and record sets must be destroyed before the connection.

#include <memory>
#include <string>
#include <vector>

#include "contract/file_system.h"
#include "contract/progress.h"
#include "contract/ql_connection.h"
#include "engine/dbf_direct_connector.h"
#include "engine/dbf_format.h"
#include "odbc/odbc_connection.h"

namespace xb {

// The ODBC driver driver mode uses unless ODBCDriver names another: this project's own
// (odbcdriver/, registered by tools/register_odbc.sh).
inline constexpr const char* kDefaultODBCDriver = "DBF Folder";

class TDBFConnection : public TODBCConnection, public DirectConnectionHost {
 public:
  TDBFConnection();
  ~TDBFConnection() override;

  // Direct mode: the direct engine's classes. Driver mode: TDBFCommand, TDBFRecordSet,
  // TDBFTransaction, TDBFLoader and TODBCMetaData.
  TClassRef<TQlCommand> GetCommandClass() const override;
  TClassRef<TQlRecordSet> GetRecordSetClass() const override;
  TClassRef<TQlTransaction> GetTransactionClass() const override;
  TClassRef<TQlSimpleLoader> GetLoaderClass() const override;
  TClassRef<TQlMetaData> GetMetaDataClass() const override;
  // TDBFMapRules in both modes.
  TClassRef<TQlMapRules> GetMapRulesClass() const override;

  // See the class comment. Raises '"%s" is not a valid path' for a missing folder in direct
  // mode; in driver mode what the driver manager and the driver raise (EODBCError), or
  // "Cannot load client library: libodbc.so.2" without a driver manager. The connection then
  // stays disconnected.
  void Connect(const std::string& connect_string) override;
  void Disconnect() override;
  // Driver mode: "DRIVER={<ODBCDriver>};DefaultDir=<folder part of Database>;DBQ=<Database>;
  // UID=<user>;PWD=<password>", then ";CollatingSequence=..." when set, then the direct
  // engine's options that differ from their defaults (CodePage, TrimLongText, BadValues,
  // ReadOnly), which this project's driver takes as its own.
  std::string GetConnectionString() override;
  // "direct access" in direct mode; the driver's answer otherwise.
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  // The base copy, then Database.
  void Assign(const TQlConnection& source) override;

  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;

  // Requires Direct (an assertion). Makes the connector for `database_name`.
  void CreateConnector(const std::string& database_name);
  TCustomDBFDirectConnector* DirectConnector() const override { return connector_.get(); }

  const std::string& Database() const { return database_; }
  void SetDatabase(const std::string& value) { database_ = value; }
  bool Direct() const { return direct_; }
  // Takes effect at the next connect.
  void SetDirect(bool value) { direct_ = value; }
  TDBFFormat DBFFormat() const { return dbf_format_; }
  void SetFormat(TDBFFormat value) { dbf_format_ = value; }
  const std::string& CollatingSequence() const { return collating_sequence_; }
  const std::string& ODBCDriver() const { return odbc_driver_; }
  void SetODBCDriver(const std::string& value) { odbc_driver_ = value; }
  bool UseUnicode() const { return use_unicode_; }
  void SetUseUnicode(bool value) { use_unicode_ = value; }
  // Where long DDL operations (PACK, REINDEX, ALTER TABLE, CREATE INDEX) and table scans
  // (the stage is the table's name) report how far they are (contract/progress.h); empty:
  // nowhere. Takes effect at once and survives
  // reconnects. The callback runs on the thread that executes the statement.
  void SetProgress(TProgressFn progress);
  // The files of the folder the last direct connect skipped, because their names cannot be
  // table names (TDBFDirectConnector::SkippedFiles); none before it.
  std::vector<TDBFSkippedFile> SkippedFiles() const;
  // The file system table files are reached through (default: the real one). Not owned;
  // must outlive the connection. Takes effect at the next connect.
  void SetFileSystem(TFileSystem& file_system) {
    file_system_ = &file_system;
    if (!GetConnected())
      connector_.reset();
  }

 private:
  std::unique_ptr<TCustomDBFDirectConnector> connector_;  // owned; made at the first connect
  std::string database_;                                  // data folder (24)
  std::string collating_sequence_;                        // driver mode collation (2001)
  bool direct_ = false;                                   // direct mode (2002)
  TDBFFormat dbf_format_ = dfdBaseVII;                    // dialect of new tables (2003)
  bool use_unicode_ = false;                              // text as UTF-8 / UTF-16 (90)
  TDBFTableOptions table_options_;                        // CodePage (2004), TrimLongText (2005)
  std::string odbc_driver_ = kDefaultODBCDriver;          // driver mode's driver (2008)
  TFileSystem* file_system_;                              // not owned
  TProgressFn progress_;                                  // DDL progress; may be empty
};

}  // namespace xb
