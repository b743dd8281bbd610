#pragma once

// The catalog functions: each one makes the statement's result a listing with the columns
// ODBC fixes for it, answered from the engine's metadata of the folder (tables, columns,
// index tags) and from the types its CREATE TABLE accepts.

#include <optional>
#include <string>

#include "odbcdriver/driver_handles.h"

namespace xb::odbcdriver {

// Patterns use '%' and '_' with '\' as escape; an absent pattern matches everything.
void ListTables(TDriverStatement& statement, const std::optional<std::string>& table_pattern,
                const std::optional<std::string>& table_types);
void ListColumns(TDriverStatement& statement, const std::optional<std::string>& table_pattern,
                 const std::optional<std::string>& column_pattern);
// One row per key column of each tag (tags keyed by an expression give the expression as
// COLUMN_NAME); `unique_only` keeps the unique tags.
void ListStatistics(TDriverStatement& statement, const std::string& table, bool unique_only);
// SQL_ALL_TYPES lists every type.
void ListTypeInfo(TDriverStatement& statement, SQLSMALLINT data_type);
// DBF tables declare no primary keys and no row identifiers: the listings are empty.
void ListPrimaryKeys(TDriverStatement& statement);
void ListSpecialColumns(TDriverStatement& statement);

// True when `text` matches the ODBC search pattern (letter case ignored).
bool MatchesPattern(const std::string& text, const std::string& pattern);

}  // namespace xb::odbcdriver
