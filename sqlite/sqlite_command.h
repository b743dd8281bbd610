#pragma once

// TSQLiteCommand: runs SQL on a TSQLiteConnection. ParseSQL classifies the statement and
// collects the :name parameters (a name used twice is one parameter); Prepare encodes the
// text for SQLite and prepares its first statement; Execute binds and steps every statement
// of the text in turn (a statement that returns rows is left on its first row for the record
// set to fetch), summing the rows changed and recording the last insert rowid.
//
// The connection must outlive the command (or be reset first). One thread at a time.

#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "contract/ql_command.h"

namespace xb {

class TSQLiteConnection;

class TSQLiteParamDesc : public TParamDesc {
 public:
  // The name as it stands in the rewritten SQL (quoted names lose their quotes and blanks
  // become '_'), matched against SQLite's parameter names.
  const std::string& NormalizedName() const { return normalized_name_; }
  void SetNormalizedName(const std::string& value) { normalized_name_ = value; }

 private:
  std::string normalized_name_;  // name in the prepared text, without the ':' marker
};

// Statement kinds beyond the framework's: a pragma that returns rows, CREATE and DROP.
inline constexpr TStatementType stPragmaRows = 3;
inline constexpr TStatementType stCreate = 10;
inline constexpr TStatementType stDrop = 11;

class TSQLiteCommand : public TQlCommand {
 public:
  TSQLiteCommand();
  ~TSQLiteCommand() override;

  TClassRef<TParamDesc> GetParamDescClass() const override;
  TClassRef<TQlMapRules> GetMapRulesClass() const override;

  // The connection must be a TSQLiteConnection (or nullptr).
  void SetConnection(TQlConnection* connection) override;
  TSQLiteConnection* SQLiteConnection() const { return connection_; }
  void SetSQL(const std::string& sql) override;
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override;
  // Classifies `sql` by its first keyword (kinds 1..6, 10, 11; 3 for the pragmas that
  // return rows).
  virtual void ParseSQLType(const std::string& sql);

  // Raises "Connection is not defined" without a connection and "No SQL statement
  // provided" for a blank text; SQLite's errors as ESQLiteError.
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override { return statement_ != nullptr; }
  TCursorState GetCursorState() const override;
  void SetCursorState(TCursorState value) override;

  // Always raises "SQLite does not support stored procedures".
  [[noreturn]] void CreateProcCall(const std::string& name);

  // prRowsAffected (9): rows changed by the last Execute.
  bool GetProp(int prop, Variant& value) const override;

  // Command type from the prepared statement: rows when it has result columns or is a
  // pragma that lists rows.
  void DetectCommandType();
  // Date and time formats for text values: the defaults ("yyyy-mm-dd", "hh:nn:ss", '-', ':')
  // replaced by the connection's DateFormat / TimeFormat when set.
  void InitFormatSettings();
  void ResetFormatSettings();
  TSQLiteParamDesc* FindParamByNormalizedName(const std::string& name) const;

  sqlite3_stmt* Statement() const { return statement_; }
  int LastStepResult() const { return last_step_; }
  // Steps the statement once and records the result.
  int Step();
  int RowsAffected() const { return rows_affected_; }
  int BatchProcessed() const { return batch_processed_; }
  bool RowsPragma() const { return rows_pragma_; }
  char DateSeparator() const { return date_separator_; }
  char TimeSeparator() const { return time_separator_; }
  const std::string& DateFormat() const { return date_format_; }
  const std::string& TimeFormat() const { return time_format_; }
  // The connection's Check.
  void Check(int result) const;

 protected:
  void InternalExecute() override;
  void InternalPrepare();
  void BindParams(int iteration);
  void InternalBindValue(int index, TFieldType data_type, const Variant& value, bool is_null);
  void BindBlob(int index, const Variant& value);
  void BindMemo(int index, const Variant& value);

 private:
  void FinalizeStatement();
  bool OnlySemicolonsRemain() const;
  std::string DateText(TDateTime value) const;
  std::string TimeText(TDateTime value) const;

  TSQLiteConnection* connection_ = nullptr;  // not owned
  std::string encoded_sql_;                  // the whole text as SQLite receives it
  std::size_t tail_ = 0;                     // offset where the next statement begins
  std::size_t current_ = 0;                  // offset of the statement being prepared
  int remaining_ = 0;                        // bytes from the tail to the end; 0: encode afresh
  bool rows_pragma_ = false;                 // a PRAGMA that returns rows
  sqlite3_stmt* statement_ = nullptr;        // owned; finalized by Unprepare
  TCursorState cursor_state_ = csInactive;
  int last_step_ = 0;        // result of the last sqlite3_step
  int rows_affected_ = 0;    // sum of changes over the statements run
  int batch_processed_ = 0;  // statements counted in batch execution
  char date_separator_ = '-';
  std::string date_format_ = "yyyy-mm-dd";
  char time_separator_ = ':';
  std::string time_format_ = "hh:nn:ss";
};

// Formats `value` with a date-time format of the letters yyyy, yy, m, mm, d, dd, h, hh, n,
// nn, s, ss, z, zzz (other characters and '...' quoted text are copied).
std::string FormatDateTimeText(const std::string& format, TDateTime value);

}  // namespace xb
