#pragma once

// TODBCMetaData: the metadata of an ODBC connection from the driver's catalog functions:
// Tables (SQLTables; restriction TABLE_NAME) and Columns (SQLColumns; restrictions TABLE_NAME,
// COLUMN_NAME), in the framework's standard columns. Other kinds raise
// "Unsupported metadata kind".

#include "contract/ql_meta_data.h"

namespace xb {

class TODBCMetaData : public TQlMetaData {
 public:
  std::unique_ptr<MemTable> GetTables(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetColumns(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetIndexes(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetIndexColumns(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetConstraints(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetConstraintColumns(const TStrings& restrictions) override;

 protected:
  std::unique_ptr<TQlRecordSet> CreateRecordSet() override;
};

}  // namespace xb
