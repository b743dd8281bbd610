#pragma once

// TQlSimpleLoader: bulk insertion of rows into one table through the provider's command.
// Prepare builds "INSERT INTO <table> (<columns>) VALUES (:P1, ...)" (names as given, not
// quoted) and prepares it; each LoadRow binds the row put with PutColumnData and executes.
//
//   loader.SetConnection(&con); loader.SetTableName("t");
//   loader.AddColumn("id", ftInt64); loader.AddColumn("name", ftString);
//   loader.Prepare();
//   for (...) { loader.PutColumnData(0, Variant(...)); ...; loader.LoadRow(); }
//   loader.Finish();

#include <memory>
#include <string>
#include <vector>

#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb {

class TQlCommand;
class TQlConnection;

struct TQlLoaderColumn {
  std::string name;                  // column name as written into the INSERT
  TFieldType data_type = ftUnknown;  // bind type; ftUnknown: taken from the value
};

class TQlSimpleLoader {
 public:
  TQlSimpleLoader();
  virtual ~TQlSimpleLoader();
  TQlSimpleLoader(const TQlSimpleLoader&) = delete;
  TQlSimpleLoader& operator=(const TQlSimpleLoader&) = delete;

  // Not owned; must outlive the loader or be reset first.
  virtual void SetConnection(TQlConnection* connection) { connection_ = connection; }
  TQlConnection* GetConnection() const { return connection_; }
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& value) { table_name_ = value; }
  void AddColumn(const std::string& name, TFieldType data_type = ftUnknown);
  const std::vector<TQlLoaderColumn>& Columns() const { return columns_; }

  // Requires a connection, a table name and at least one column (EDatabaseError otherwise).
  void Prepare() { DoPrepare(); }
  // Sets column `col` of the row being built. Requires 0 <= col < column count.
  void PutColumnData(int col, const Variant& value);
  // Inserts the row built so far and starts an empty one.
  void LoadRow() { DoLoadRow(); }
  // Ends loading and releases the command.
  virtual void Finish();
  int LoadedRows() const { return loaded_rows_; }

  // Numbered properties; the base knows none and answers false.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value) const;

 protected:
  // The command that runs the INSERT; the base makes one from the connection's command class.
  virtual std::unique_ptr<TQlCommand> CreateCommand();
  virtual void DoPrepare();
  virtual void DoLoadRow();
  TQlCommand* Command() const { return command_.get(); }

 private:
  TQlConnection* connection_ = nullptr;   // not owned
  std::string table_name_;                // target table
  std::vector<TQlLoaderColumn> columns_;  // columns in INSERT order
  std::vector<Variant> row_;              // row being built, one value per column
  std::unique_ptr<TQlCommand> command_;   // owned; the prepared INSERT
  int loaded_rows_ = 0;                   // rows inserted since Prepare
};

}  // namespace xb
