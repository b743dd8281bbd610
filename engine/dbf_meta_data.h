#pragma once

// TDBFMetaData: the metadata of a direct-mode DBF connection: the tables of its folder, their
// columns, their index tags and the fields those tags key, answered from the registered row
// sources and their files (no SQL runs).
//
// Restrictions (a value is trimmed and lower-cased; empty means no filter; names are compared
// in lower case):
//   Tables             TABLE_NAME
//   Columns            TABLE_NAME, COLUMN_NAME
//   Indexes            TABLE_NAME, INDEX_NAME
//   IndexColumns       TABLE_NAME, INDEX_NAME
// Tables are listed in registration order under their SQL names; TABLE_CATALOG (and
// INDEX_CATALOG) is the connection's folder, the schema columns stay null.
//
// Columns: one row per column SQL shows (the Visual FoxPro null flags are not one), with
// POSITION 1-based, DATA_TYPE the SQL type name, DATA_PRECISION and DATA_SCALE for a column
// with decimals, else DATA_LENGTH when it has a length, NULLABLE 0 for a required column, and
// DEFAULT_VALUE where the table declares one. Indexes: one row per tag, UNIQUE 0 or 1.
// IndexColumns: one row per tag: COLUMN_NAME the field its key expression is exactly, with
// COLUMN_POSITION that field's 1-based position; for any other expression COLUMN_NAME is the
// expression text and COLUMN_POSITION null; SORT_ORDER "ASC" or "DESC".
//
// A table file that no statement has opened is opened for the listing and closed again
// afterwards. A table that cannot be read is listed by Tables and left out of the other
// listings, so one damaged file does not hide the rest of the folder.
//
// Constraints raise "Constraints are not available for DBF tables"; ConstraintColumns
// answers no rows; procedures raise "Unsupported metadata kind".
//
// The connection must be a connected direct-mode DBF connection that outlives the object
// (otherwise the listings raise "The connection is not a connected direct-mode DBF
// connection"). One thread at a time.

#include <memory>
#include <string>

#include "contract/ql_meta_data.h"

namespace xb {

class TDBFDirectConnector;

class TDBFMetaData : public TQlMetaData {
 public:
  TDBFMetaData();
  ~TDBFMetaData() override;

  std::unique_ptr<MemTable> GetTables(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetColumns(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetIndexes(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetIndexColumns(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetConstraints(const TStrings& restrictions) override;

 protected:
  // A TDBFDirectRecordSet.
  std::unique_ptr<TQlRecordSet> CreateRecordSet() override;

 private:
  TDBFDirectConnector& Connector() const;
  // Indexes and IndexColumns share their walk; `columns` picks the second.
  std::unique_ptr<MemTable> ListTags(const TStrings& restrictions, bool columns);
};

}  // namespace xb
