#pragma once

// SQL that another database loads: CREATE TABLE and INSERT statements for .dump and the sql
// output mode. The same text loads into SQLite and into PostgreSQL, with one exception: a
// byte string has no literal both accept (SQLite reads X'..', PostgreSQL needs a bytea
// '\x..'), so the target is chosen for it; PostgreSQL's is the default, since moving data
// into a server database is what the dump is for.
//
//   DBF field                 column type
//   C(n), V(n)                varchar(n)
//   N(p,s)                    numeric(p,s)
//   I, + (autoincrement)      integer
//   F, O, B (a double)        double precision
//   Y                         numeric(19,4)
//   D                         date
//   T, @                      timestamp
//   L                         boolean
//   M                         text
//   G, P, W, Q, B (binary)    bytea (PostgreSQL) or blob (SQLite)
//
// Names are quoted; NULL, TRUE/FALSE, dates as 'yyyy-mm-dd' and times as
// 'yyyy-mm-dd hh:nn:ss' read the same in both.

#include <iosfwd>
#include <memory>
#include <string>

#include "cli/row_writer.h"

namespace xb::cli {

enum class TSqlTarget { kPostgres, kSqlite };

// The column type of a field with letter `letter`, `length` and `decimals`; `data_type`
// (contract/data_types.h) is what the field reads as and settles the letters whose meaning
// depends on the dialect (B is a double in Visual FoxPro, bytes elsewhere). "" for a letter
// without a mapping.
std::string SqlTypeOfField(char letter, int length, int decimals, int data_type, TSqlTarget target);
// The column type of a result column that is no table field (a query's expression).
std::string SqlTypeOfColumn(const TColumn& column, TSqlTarget target);
// A value as a literal of `target`.
std::string SqlValue(const TCell& cell, TSqlTarget target);

// Writes each result as CREATE TABLE `table` (its columns, typed by TColumn::sql_type or
// else SqlTypeOfColumn) and one INSERT per row. `transaction`: each result is wrapped in
// BEGIN/COMMIT (the sql mode; .dump wraps all tables in one). `out` is not owned.
std::unique_ptr<TRowWriter> MakeSqlWriter(std::ostream& out, const std::string& table,
                                          TSqlTarget target, bool transaction);

}  // namespace xb::cli
