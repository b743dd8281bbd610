#pragma once

// TQlMetaData: the framework's metadata base that a provider extends to describe its
// database: tables, columns, indexes, index columns, constraints and constraint columns. A
// request names a kind and passes restrictions as "NAME=value" lines; the answer is a
// MemTable with the kind's standard columns (1-based numbers below), owned by the caller and
// positioned on its first row.
//
//   "MetaDataKinds"     METADATA_NAME
//   "Restrictions"      METADATA_NAME, RESTRICTION_NAME
//   "Tables"            TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE
//   "Columns"           TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, POSITION,
//                       DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE,
//                       DEFAULT_VALUE, PRIMARY_KEY
//   "Indexes"           TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, INDEX_CATALOG,
//                       INDEX_SCHEMA, INDEX_NAME, UNIQUE
//   "IndexColumns"      TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, INDEX_CATALOG,
//                       INDEX_SCHEMA, INDEX_NAME, COLUMN_NAME, COLUMN_POSITION, SORT_ORDER
//   "Constraints"       TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME,
//                       CONSTRAINT_TYPE, INDEX_CATALOG, INDEX_SCHEMA, INDEX_NAME
//   "ConstraintColumns" TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME,
//                       COLUMN_NAME, COLUMN_POSITION
//
// Text columns are strings 100 wide (DATA_TYPE 50, SORT_ORDER 4), DEFAULT_VALUE a memo,
// POSITION, the DATA_ measures, NULLABLE, PRIMARY_KEY, UNIQUE and the COLUMN_POSITIONs
// 32-bit integers. The base answers every listing kind with no rows; a provider overrides the
// kinds it knows. Procedures and procedure parameters fail with "Unsupported metadata kind".
//
// The connection must outlive the object. One thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "contract/mem_table.h"
#include "contract/zenta.h"

namespace xb {

class TQlConnection;
class TQlRecordSet;

class TQlMetaData {
 public:
  TQlMetaData();
  virtual ~TQlMetaData();
  TQlMetaData(const TQlMetaData&) = delete;
  TQlMetaData& operator=(const TQlMetaData&) = delete;

  // Not owned. Changing it drops the working record set.
  void SetConnection(TQlConnection* connection);
  TQlConnection* GetConnection() const { return connection_; }

  // The listing of `kind` (letter case ignored) under `restrictions`. Raises "Unsupported
  // metadata kind" for a kind the provider does not list, and what the listing raises.
  std::unique_ptr<MemTable> GetMetaData(const std::string& kind, const TStrings& restrictions);
  // The kinds GetMetaData answers, sorted.
  std::vector<std::string> GetMetaDataKinds();
  // The restriction names a kind reads.
  std::vector<std::string> GetRestrictions(const std::string& kind);

  // The listings; each returns the filled result table.
  virtual std::unique_ptr<MemTable> GetTables(const TStrings& restrictions);
  virtual std::unique_ptr<MemTable> GetColumns(const TStrings& restrictions);
  virtual std::unique_ptr<MemTable> GetIndexes(const TStrings& restrictions);
  virtual std::unique_ptr<MemTable> GetIndexColumns(const TStrings& restrictions);
  virtual std::unique_ptr<MemTable> GetConstraints(const TStrings& restrictions);
  virtual std::unique_ptr<MemTable> GetConstraintColumns(const TStrings& restrictions);
  // Raise "Unsupported metadata kind".
  virtual std::unique_ptr<MemTable> GetProcedures(const TStrings& restrictions);
  virtual std::unique_ptr<MemTable> GetProcedureParameters(const TStrings& restrictions);

 protected:
  // A new record set of the provider's class for the listings' own statements.
  virtual std::unique_ptr<TQlRecordSet> CreateRecordSet() = 0;
  // The working record set: created on first use and bound to the connection.
  TQlRecordSet& RecordSet();

  // Fills `list` with the kinds (the base: "MetaDataKinds", "Restrictions" and the six
  // listings); GetMetaDataKinds sorts it.
  virtual void InternalGetMetaDataKindsList(std::vector<std::string>& list);
  // Fills `list` with the restrictions of `kind` (letter case ignored); none for an
  // unknown kind.
  virtual void InternalGetRestrictionsList(std::vector<std::string>& list, const std::string& kind);

  // Start a new result table with the standard columns of a kind (see the top).
  void CreateTablesFields();
  void CreateColumnsFields();
  void CreateIndexesFields();
  void CreateIndexColumnsFields();
  void CreateConstraintsFields();
  void CreateConstraintColumnsFields();
  // Row building on the table started last (see MemTable).
  void InitRecord();
  void SetFieldValue(int column, const Variant& value);
  void AppendRecord();
  // The table started last, positioned on its first row; the object keeps none after.
  std::unique_ptr<MemTable> TakeData();

  // The value of restriction `name`, blanks around it removed; empty when absent.
  static std::string RestrictionValue(const TStrings& restrictions, const std::string& name);
  // As RestrictionValue; an empty value raises "%s restriction must be set" with `name`.
  static std::string RequiredRestriction(const TStrings& restrictions, const std::string& name);

 private:
  MemTable& Data();
  void StartData();

  TQlConnection* connection_ = nullptr;       // not owned
  std::unique_ptr<TQlRecordSet> record_set_;  // owned; created on first use
  std::unique_ptr<MemTable> data_;            // owned until TakeData
};

}  // namespace xb
