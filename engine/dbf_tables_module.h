#pragma once

// dbf_tables: a table-valued listing of the folder's catalogue, one row per table file.
//
//   select name, file, problem from dbf_tables
//
//   COLUMN   MEANING
//   name     the table's SQL name; NULL for a file that got no table
//   file     the file name as the folder lists it
//   problem  why the table cannot be read or the file got no table; NULL when it reads
//
// Tools (dbfsql's .tables) show unreadable tables with it without touching the files
// themselves. The listing runs after every table was described, so the reasons of tables
// that fail to open are known.

#include "engine/dbf_direct_connector.h"

namespace xb {

// Registers the module with the connector's open SQL database (an eponymous virtual table:
// no CREATE needed). `connector` is not owned and outlives the database. Raises the SQLite
// error of the registration.
void RegisterTablesListing(TDBFDirectConnector& connector);

}  // namespace xb
