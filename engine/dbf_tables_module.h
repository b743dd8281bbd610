#pragma once

// Table-valued listings of the folder's catalogue, as eponymous virtual tables (no CREATE
// needed). Each statement that reads one takes a fresh snapshot.
//
//   select name, file, problem from dbf_tables
//
//   COLUMN   MEANING
//   name     the table's SQL name; NULL for a file that got no table
//   file     the file name as the folder lists it
//   problem  why the table cannot be read or the file got no table; NULL when it reads
//
//   select table_name, tag, expression, filter, is_unique, descending from dbf_indexes
//
//   COLUMN      MEANING
//   table_name  the table's SQL name
//   tag         the tag's name
//   expression  its key expression as stored
//   filter      its FOR filter as stored; NULL without one
//   is_unique   1 for a unique tag, else 0
//   descending  1 for a descending tag, else 0
//
//   select table_name, position, name, type, length, decimals from dbf_fields
//
//   COLUMN      MEANING
//   table_name  the table's SQL name
//   position    the field's place in the record, from 1 (the hidden null flags not counted)
//   name        the field's name
//   type        its letter (C, N, F, D, L, M, I, Y, T, @, B, O, G, P, W, V, Q, +)
//   length      its length in the record, in bytes
//   decimals    its decimal count (meaningful for N, F, B, Y; 0 for C)
//
// Tools (dbfsql's .tables, .indexes and .dump) show the catalogue with them without touching the
// files themselves. dbf_tables runs after every table was described, so the reasons of tables
// that fail to open are known. dbf_indexes opens a table that is closed and closes it again,
// and leaves out the tables that cannot be read (dbf_tables says why); so does dbf_fields.

#include "engine/dbf_direct_connector.h"

namespace xb {

// Register the listings with the connector's open SQL database. `connector` is not owned
// and outlives the database. Raise the SQLite error of the registration.
void RegisterTablesListing(TDBFDirectConnector& connector);
void RegisterIndexesListing(TDBFDirectConnector& connector);
void RegisterFieldsListing(TDBFDirectConnector& connector);

}  // namespace xb
