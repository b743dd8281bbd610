#pragma once

// The objects behind the driver's ODBC handles. An environment owns nothing; a connection owns
// a direct-mode "DBF" connection of the folder (the same engine dbfsql uses); a statement owns
// its parameters, its bound columns and its result: either a live query streaming rows or a
// catalog listing built in memory.
//
// The driver manager serialises calls on one connection; nothing here is shared between
// connections.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "contract/data_types.h"
#include "contract/variant.h"
#include "contract/zenta.h"

namespace xb::odbcdriver {

// One diagnostic record, as SQLGetDiagRec returns it.
struct TDiagRecord {
  std::string state;    // five-character SQLSTATE
  std::string message;  // the engine's message, unchanged
  SQLINTEGER native = 0;
};

// The diagnostics of one handle: cleared at the start of every call on it.
class TDiagnostics {
 public:
  void Clear() { records_.clear(); }
  void Add(std::string state, std::string message) {
    records_.push_back({std::move(state), std::move(message), 0});
  }
  const std::vector<TDiagRecord>& Records() const { return records_; }

 private:
  std::vector<TDiagRecord> records_;
};

// Raised inside the driver for an ODBC-level error with its own SQLSTATE.
class EOdbcError : public std::runtime_error {
 public:
  EOdbcError(std::string state, const std::string& message)
      : std::runtime_error(message), state_(std::move(state)) {}
  const std::string& State() const { return state_; }

 private:
  std::string state_;
};

class TDriverStatement;
struct TDriverConnection;

struct TDriverEnv {
  TDiagnostics diag;
  SQLINTEGER odbc_version = SQL_OV_ODBC3;       // SQL_ATTR_ODBC_VERSION as the application set it
  std::vector<TDriverConnection*> connections;  // not owned; each removes itself when freed
};

struct TDriverConnection {
  explicit TDriverConnection(TDriverEnv* owner) : env(owner) { env->connections.push_back(this); }
  ~TDriverConnection();
  TDriverConnection(const TDriverConnection&) = delete;
  TDriverConnection& operator=(const TDriverConnection&) = delete;

  // Opens the folder named by the attributes (DBQ, else DefaultDir, else Database); the other
  // attributes but DRIVER, DSN, UID and PWD are the provider's options (CodePage=...). Raises
  // the engine's and the provider's errors.
  void Open(const std::string& connect_string);
  void Close();
  bool IsOpen() const { return zenta != nullptr && zenta->Connected(); }
  // Starts the direct transaction when auto-commit is off and none is open.
  void BeginIfManual();
  void EndTransaction(bool commit);
  void SetAutoCommit(bool value);

  TDriverEnv* env;  // not owned; outlives the connection
  TDiagnostics diag;
  std::unique_ptr<TZentaConnection> zenta;  // owned; set while connected
  std::string folder;                       // the folder as given
  std::string dsn;                          // data source name, if connected by one
  bool auto_commit = true;
  std::vector<TDriverStatement*> statements;  // not owned; each removes itself when freed
};

// A parameter as SQLBindParameter describes it; the buffers belong to the application.
struct TBoundParam {
  SQLSMALLINT c_type = SQL_C_DEFAULT;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLPOINTER value = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
  std::optional<std::string> put_data;  // what SQLPutData delivered for a data-at-exec value
  bool put_null = false;                // SQLPutData delivered SQL_NULL_DATA
};

// A column as SQLBindCol describes it; the buffers belong to the application.
struct TBoundColumn {
  SQLSMALLINT c_type = SQL_C_DEFAULT;
  SQLPOINTER value = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

// One result column as SQLDescribeCol and SQLColAttribute answer it.
struct TResultColumn {
  std::string name;
  std::string table;     // base table, empty for expressions and listings
  SQLSMALLINT sql_type;  // SQL_VARCHAR, SQL_INTEGER, ...
  SQLULEN size;          // column size (characters, digits)
  SQLSMALLINT decimals;
  SQLSMALLINT nullable;
  TFieldType field_type;  // the engine's data type (ftUnknown for listings)
};

class TDriverStatement {
 public:
  explicit TDriverStatement(TDriverConnection* connection);
  ~TDriverStatement();

  void Prepare(const std::string& sql);
  // Runs the prepared text with the bound parameters. Returns SQL_NEED_DATA when a parameter
  // waits for SQLPutData.
  SQLRETURN Execute();
  // The next data-at-exec parameter's token, or runs the statement once all have arrived.
  SQLRETURN ParamData(SQLPOINTER* token);
  void PutData(const void* data, SQLLEN length);
  // Sets a catalog listing as the result.
  void SetListing(std::vector<TResultColumn> columns, std::vector<std::vector<Variant>> rows);
  // Moves to the next row; false past the last one.
  bool Fetch();
  // SQLGetData for the current row's column `column` (1-based).
  SQLRETURN GetData(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                    SQLLEN buffer_length, SQLLEN* indicator);
  void CloseCursor();
  bool HasResult() const { return has_result_; }
  const std::vector<TResultColumn>& Columns() const { return columns_; }
  SQLLEN RowCount() const { return row_count_; }
  int ParamCount() const { return param_count_; }

  TDriverConnection* connection;  // not owned; outlives the statement
  TDiagnostics diag;
  std::vector<TBoundParam> params;     // index 0 is parameter 1
  std::vector<TBoundColumn> bindings;  // index 0 is column 1
  SQLULEN* rows_fetched = nullptr;     // SQL_ATTR_ROWS_FETCHED_PTR
  SQLUSMALLINT* row_status = nullptr;  // SQL_ATTR_ROW_STATUS_PTR

 private:
  void RunQuery();
  void LoadRow();
  Variant ParamValue(int index) const;

  std::string sql_;                            // as the application wrote it
  std::string engine_sql_;                     // '?' markers turned into named ones
  int param_count_ = 0;                        // '?' markers in the text
  bool has_result_ = false;                    // a cursor is open
  SQLLEN row_count_ = -1;                      // rows changed by the last statement
  int pending_param_ = -1;                     // data-at-exec parameter being delivered; -1: none
  bool awaiting_data_ = false;                 // SQLExecute answered SQL_NEED_DATA
  std::unique_ptr<TZentaQuery> query_;         // live result; null for listings
  bool first_fetch_ = true;                    // the query already stands on row 1
  std::vector<TResultColumn> columns_;         // described result
  std::vector<std::vector<Variant>> listing_;  // listing rows
  std::size_t listing_pos_ = 0;                // next listing row
  std::vector<Variant> row_;                   // the current row
  std::vector<std::size_t> read_offset_;       // SQLGetData progress per column
  bool on_row_ = false;
};

}  // namespace xb::odbcdriver
