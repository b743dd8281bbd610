#pragma once

// TSQLiteMetaData: describes the tables, columns, indexes and constraints of an SQLite
// database by querying it, and parses CREATE TABLE statements into a TTableMembers (the
// direct engine parses its own CREATE TABLE with the same parser).
//
// Restrictions read by the listings (blanks around a value are dropped; an empty value does
// not filter):
//   Tables             TABLE_NAME (letter case ignored), TABLE_TYPE ("table", "view" or
//                      both, comma-separated)
//   Columns            TABLE_NAME (required), COLUMN_NAME
//   Indexes            TABLE_NAME (required), INDEX_NAME
//   IndexColumns       TABLE_NAME (required), INDEX_NAME, UNIQUE ("1": unique indexes only,
//                      "0": the others only)
//   Constraints        TABLE_NAME (required)
//   ConstraintColumns  TABLE_NAME (required), CONSTRAINT_NAME
// A missing required restriction raises "TABLE_NAME restriction must be set". Names reach
// SQLite as bound values, never as SQL text. SQLite's errors surface as the connection's.
//
// The connection must be a connected TSQLiteConnection that outlives the object. One thread
// at a time.

#include <memory>
#include <string>
#include <vector>

#include "contract/ql_meta_data.h"
#include "contract/table_members.h"

namespace xb {

class TSQLiteMetaData : public TQlMetaData {
 public:
  TSQLiteMetaData();
  ~TSQLiteMetaData() override;

  std::unique_ptr<MemTable> GetTables(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetColumns(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetIndexes(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetIndexColumns(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetConstraints(const TStrings& restrictions) override;
  std::unique_ptr<MemTable> GetConstraintColumns(const TStrings& restrictions) override;

  // The types of `object_types` (comma-separated, letter case and blanks ignored) that are in
  // `allowed_types`, in the order of `allowed_types`, each in single quotes, joined by ", ";
  // every allowed type when `object_types` is blank; '' when none is selected.
  static std::string GetTypesForSQL(const std::string& object_types,
                                    const std::vector<std::string>& allowed_types);

  // Fills `members` (emptied first) with the columns and constraints of the CREATE TABLE
  // statement `sql`. An empty `table_name` receives the statement's table name (quotes
  // removed, without a database prefix); a given one is kept and used for the constraint
  // names: "pk_" + table for a primary key, "u_", "c_" or "fk_" + table + "_" + each column
  // for unique, check and foreign-key constraints, all lower-cased. Never fails: text it
  // cannot place ends the column or constraint list.
  //
  // Per column: the type without measures, the measures (-1 when not written), NOT NULL, the
  // default as written (a literal, a signed number or a whole parenthesised expression), and
  // auto-increment for an INTEGER column that is the whole primary key. Options inside
  // parentheses (CHECK and DEFAULT expressions) and foreign-key actions are not read as
  // options of the column.
  static void ParseTableSQL(const std::string& sql, std::string& table_name,
                            TTableMembers& members);

 protected:
  std::unique_ptr<TQlRecordSet> CreateRecordSet() override;
  void InternalGetRestrictionsList(std::vector<std::string>& list,
                                   const std::string& kind) override;
};

}  // namespace xb
