#pragma once

// A table's structure as the statements of the engine's own grammar that make it again, for
// tools that show a table (dbfsql's .schema) or copy its structure to another folder:
//
//   CREATE TABLE task (
//     ID NUMERIC(10,0) NOT NULL,
//     NAME CHAR(30),
//     NOTE MEMO
//   );
//   CREATE INDEX NAME ON task (NAME);
//   -- tag UNAME: KEY UPPER(NAME) FOR .NOT.DELETED() UNIQUE
//   -- dialect: VisualFoxPro
//   -- code page: CP1252 (language driver 0x03)
//   -- memo file: task.fpt
//   -- index file: task.cdx
//
// SQL, on every direct connection:
//   dbf_schema(TABLE)  that text for a table of the folder; NULL for a name that is no table;
//                      an error naming the table when its file cannot be read.

#include <string>

#include "engine/dbf_direct_connector.h"
#include "engine/table_structure.h"

namespace xb {

// The text above for `structure`. Types follow the creation type names (C CHAR(n),
// N NUMERIC(n,d), F FLOAT(n,d), D DATE, L LOGICAL, M MEMO, G GENERAL, P PICTURE, I INTEGER,
// Y CURRENCY, T DATETIME, @ TIMESTAMP, O DOUBLE, + AUTOINC, B BINARY, V VARCHAR(n),
// Q VARBINARY(n), W BLOB; Visual FoxPro: B DOUBLE, an autoincrement I AUTOINC). NOT NULL
// only for Visual FoxPro fields without the nullable flag: no other dialect stores
// nullability, and a Visual FoxPro column without NOT NULL is created nullable. A tag that
// CREATE INDEX cannot make again, and a field the dialect cannot create, are described in
// comment lines. Names are quoted where SQL needs it. Lines end with '\n' but the last.
std::string SchemaSQL(const TDBFTableStructure& structure);

// What dbf_schema(TABLE) answers for a registered table: SchemaSQL of its structure.
std::string SchemaText(TDBFData& data);

}  // namespace xb
