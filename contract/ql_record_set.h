#pragma once

// TQlRecordSet: the framework's record set base. It owns a command, describes the result
// columns as field descriptors and reads the rows in fetch blocks into record buffers: one
// Variant per field per row (text as std::string, or as varOleStr for wide types, which a
// provider may hand over in UTF-8; memo and blob values as by-reference blobs; dates as
// TDateTime; null as Null).
//
// Reading is forward through the rows fetched so far: First / Next / Eof. In unidirectional
// mode a row is dropped once the cursor leaves it, so a result of any size is read in the
// memory of one fetch block; the records of dropped rows are refilled by later blocks.
//
// Lifecycle: SetConnection -> SetSQL -> Open (prepare if needed, execute, describe fields,
// fetch the first block) -> Next... -> Close. One thread at a time.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "contract/class_ref.h"
#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb {

class TQlCommand;
class TQlConnection;

// One result column.
struct TFieldDesc {
  std::string name;                  // column name of the result
  std::string actual_name;           // name of the origin column (the name for expressions)
  std::string table_name;            // origin table, quoted as needed; empty for expressions
  std::string table_name_full;       // database + "." + table when the database is known
  TFieldType data_type = ftUnknown;  // framework data type of the values
  int db_type = 0;                   // provider database type (0: none)
  int length = 0;                    // declared length, precision for numbers
  int scale = 0;                     // declared scale
  int size = 0;                      // characters/bytes kept for string and bytes values
  int field_no = 0;                  // 1-based position
  int column_index = -1;             // column of the statement it reads; -1: always null
  bool required = false;             // NOT NULL
  bool is_key = false;               // part of the table's primary key
  bool is_auto_increment = false;    // identity column
};

// One row: one value per field, in field order.
using TRecord = std::vector<Variant>;

class TQlRecordSet {
 public:
  TQlRecordSet();
  virtual ~TQlRecordSet();
  TQlRecordSet(const TQlRecordSet&) = delete;
  TQlRecordSet& operator=(const TQlRecordSet&) = delete;

  // Not owned; passed on to the command (created by CreateCommand on first need).
  virtual void SetConnection(TQlConnection* connection);
  TQlConnection* GetConnection() const { return connection_; }
  // The record set's command; created on first use. Owned by the record set.
  TQlCommand& GetCommand();
  void SetSQL(const std::string& sql);
  const std::string& GetSQL();

  // Preparing by the user keeps the statement prepared across Close.
  void Prepare();
  void UnPrepare();
  bool GetPrepared() const { return prepared_; }
  bool PreparedByUser() const { return prepared_by_user_; }

  // Executes and positions on the first row. Raises what the provider raises; the record set
  // is then closed.
  void Open();
  void Close();
  bool GetActive() const { return active_; }
  // Close + Open.
  virtual void Reopen();
  // Executes a statement without opening (for statements that return no rows).
  void ExecSQL();

  // Fields are described on Open (or Prepare); FieldCount is 0 before.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const TFieldDesc& GetField(int index) const;
  // 0-based index of the field named `name` (letter case ignored), or -1.
  int FindField(const std::string& name) const;
  const std::vector<TFieldDesc>& Fields() const { return fields_; }
  // The identity field chosen by DetectIdentityField, or -1.
  int IdentityField() const { return identity_field_; }

  // Navigation over the fetched rows; fetching more as needed.
  void First();  // raises EDatabaseError when unidirectional rows were already dropped
  void Next();
  bool Eof();
  // Fetches every remaining row (SetToEnd).
  void FetchAll();
  // Rows fetched so far, dropped ones included.
  int RecordCount() const { return dropped_rows_ + static_cast<int>(rows_.size()); }
  // 0-based number of the current row.
  int RecNo() const { return dropped_rows_ + current_; }
  // Value of field `index` in the current row. Requires !Eof().
  const Variant& GetFieldValue(int index) const;
  // The current row's values, one per field. Requires !Eof().
  const TRecord& CurrentRecord() const;
  bool GetNull(int index) const;

  // Options.
  int FetchRows() const { return fetch_rows_; }
  void SetFetchRows(int value) { fetch_rows_ = value < 1 ? 1 : value; }
  bool FetchAllOption() const { return fetch_all_; }
  void SetFetchAll(bool value) { fetch_all_ = value; }
  bool Unidirectional() const { return unidirectional_; }
  void SetUnidirectional(bool value) { unidirectional_ = value; }
  // Keep string columns of 255 characters or more as strings instead of memos.
  bool LongStrings() const { return long_strings_; }
  void SetLongStrings(bool value) { long_strings_ = value; }
  // Keep long strings and bytes inside the record buffer (no "ext" types).
  bool FlatBuffers() const { return flat_buffers_; }
  void SetFlatBuffers(bool value) { flat_buffers_ = value; }
  bool DefaultValues() const { return default_values_; }
  void SetDefaultValues(bool value) { default_values_ = value; }
  bool ExtendedFieldsInfo() const { return extended_fields_info_; }

  // Numbered properties: prFetchAll (12) and prExtendedFieldsInfo (37); others answer false.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value) const;

  // Provider type mapping: database type of a declared type name, and data type of a declared
  // type; the base answers 0 and ftString.
  virtual int GetDBType(const std::string& type_name, int length, int scale);
  virtual TFieldType GetDataType(const std::string& type_name, int db_type, int length, int scale);

 protected:
  virtual std::unique_ptr<TQlCommand> CreateCommand() = 0;
  // Takes the command (the base keeps it and hands it the connection).
  virtual void SetCommand(std::unique_ptr<TQlCommand> command);
  TQlCommand* CommandOrNull() const { return command_.get(); }

  // Prepares the command (base).
  virtual void InternalPrepare();
  virtual void InternalUnPrepare();
  // Executes the command; the command leaves a row-returning statement on its first row.
  virtual void ExecCommand();
  // Fills fields() from the prepared or executed statement.
  virtual void CreateFieldDescs() = 0;
  // Executes, describes the fields when needed and fetches the first block.
  virtual void InternalOpen();
  virtual void InternalClose();
  // Appends up to FetchRows() rows to `block`; the command tells by its cursor state
  // (csFetched) that no row is left. Records are best taken from TakeRecord.
  virtual void FetchBlock(std::vector<TRecord>& block) = 0;
  // A record of FieldCount() values for FetchBlock to fill in whole: one of a row the reader
  // has left behind in unidirectional mode (its old values still in it, so that overwriting
  // them reuses their storage), or a new one.
  TRecord TakeRecord();
  virtual void DoBeforeFetch() {}
  virtual void DoAfterFetch() {}
  // True when the statement is to be unprepared once every row is read.
  virtual bool NeedUnprepareAfterFetch() const { return !prepared_by_user_; }
  // Fetches every remaining row.
  virtual void SetToEnd();
  // Picks the identity field; the base picks the first auto-increment field.
  virtual void DetectIdentityField();

  std::vector<TFieldDesc>& fields() { return fields_; }
  void SetIdentityField(int index) { identity_field_ = index; }
  // Reads the next block; false when no rows were left.
  bool FetchNextBlock();
  bool NoMoreRows() const;

 private:
  TQlConnection* connection_ = nullptr;  // not owned
  std::unique_ptr<TQlCommand> command_;  // owned; created by CreateCommand
  std::vector<TFieldDesc> fields_;       // described result columns
  std::deque<TRecord> rows_;             // fetched rows still held
  std::vector<TRecord> spare_;           // records of dropped rows, for TakeRecord
  std::vector<TRecord> block_;           // the block being fetched; kept for its capacity
  int dropped_rows_ = 0;                 // rows dropped in unidirectional mode
  int current_ = 0;                      // index of the current row in rows_
  int identity_field_ = -1;              // field index or -1
  bool active_ = false;                  // open
  bool prepared_ = false;                // statement prepared by Prepare or Open
  bool prepared_by_user_ = false;        // Prepare was called by the user
  bool fetch_all_ = false;               // Open reads every row at once
  bool unidirectional_ = false;          // drop rows behind the cursor
  bool long_strings_ = false;            // long strings stay strings
  bool flat_buffers_ = false;            // no ext string / ext bytes types
  bool default_values_ = false;          // copy column defaults from metadata
  bool extended_fields_info_ = true;     // ask the provider for key/identity details
  int fetch_rows_ = 25;                  // rows per fetch block
};

}  // namespace xb
