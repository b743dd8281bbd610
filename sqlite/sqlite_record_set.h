#pragma once

// TSQLiteRecordSet: turns the rows of an SQLite statement into record buffers. Each result
// column is described from its declared type (or, for an expression, from the storage class
// of the first row) as a framework field; rows are then fetched in blocks of 25.
//
// The connection must outlive the record set. One thread at a time.

#include <string>
#include <vector>

#include "contract/date_text.h"
#include "contract/map_rules.h"
#include "contract/ql_record_set.h"
#include "sqlite/sqlite3_api.h"
#include "sqlite/sqlite_map_rules.h"

namespace xb {

class TSQLiteCommand;
class TSQLiteConnection;

// Dump mode: every value is read as the UTF-16 text of an SQL literal.
inline constexpr int prDumpData = 1003;

// Splits "NAME(length[,scale])": `name` is the text before '(' with trailing blanks removed,
// length and scale -1 when absent or not numbers.
void GetSQLTypeMeasures(const std::string& type_name, std::string& name, int& length, int& scale);

class TSQLiteRecordSet : public TQlRecordSet {
 public:
  TSQLiteRecordSet();
  ~TSQLiteRecordSet() override;

  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;
  bool DumpMode() const { return dump_mode_; }

  int GetDBType(const std::string& type_name, int length, int scale) override;
  TFieldType GetDataType(const std::string& type_name, int db_type, int length, int scale) override;

  // Rules that fetch columns as other data types; consulted when fields are described.
  TSQLiteMapRules& DataTypeMap() { return data_type_map_; }

  TSQLiteCommand& SQLiteCommand();

 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;
  void InternalPrepare() override;
  void InternalClose() override;
  void ExecCommand() override;
  void CreateFieldDescs() override;
  void FetchBlock(std::vector<TRecord>& block) override;
  void DetectIdentityField() override;

  // Describes result column `column` into `field`.
  virtual void DescribeFieldDesc(TFieldDesc& field, int column);

 private:
  // What reading a row's columns needs, looked up once per fetch rather than per cell.
  struct TRowSource {
    TSQLiteConnection& connection;
    TSQLite3API& api;
    TSQLiteCommand& command;
    sqlite3_stmt* statement;
    bool year_first_dates;  // the statement's date format reads "yyyy-mm-dd" as such
  };

  TSQLiteConnection& Connection();
  TRowSource RowSource();
  void ReadFieldValues(const TRowSource& from, TRecord& record);
  void ReadFieldValuesForDump(const TRowSource& from, TRecord& record);
  // Reads result column `column` of the current row into `value`, whose storage is reused.
  void ReadValue(const TRowSource& from, int column, TFieldType data_type, int size,
                 Variant& value);

  bool dump_mode_ = false;               // values as SQL literal text
  TSQLiteMapRules data_type_map_;        // user's mapping rules
  std::vector<TFetchMapping> mappings_;  // per field: the rule applied (Rule null: none)
};

}  // namespace xb
