#pragma once

// Fixed message texts of the direct engine. Tests spell them out literally.

namespace xb::engine_msg {

inline constexpr const char* kNotValidPath = "\"%s\" is not a valid path";
inline constexpr const char* kUnknownDBFFormat = "Unknown DBFFormat %s";
inline constexpr const char* kFileStreamSize = "Error: FileStream.Size %d, readed %d";
inline constexpr const char* kUnknownOperation = "Unknown operation %d";
inline constexpr const char* kTableLocked =
    "Table \"%s\" is locked by another program (waited %d ms); try again later";
inline constexpr const char* kUnknownCodePage =
    "Unknown code page \"%s\" in option CodePage (give a page such as CP1252, 1252, UTF-8, "
    "or system)";
// A table name that would reach outside the connection's folder.
inline constexpr const char* kBadTableName = "Invalid table name \"%s\"";
// The engine's own DDL grammar.
inline constexpr const char* kUnexpectedToken = "Unexpected token %s";
inline constexpr const char* kIndexNameExpected = "IndexName expected";
inline constexpr const char* kTableNameExpected = "TableName expected";
inline constexpr const char* kFieldNameExpected = "FieldName expected";
inline constexpr const char* kNullExpected = "\"NULL\" expected after \"NOT\" instead of \"%s\"";
// A table a statement reads while it is parsed is not registered.
inline constexpr const char* kParseTableNotFound = "Table %s not found";
inline constexpr const char* kTableExists = "Table \"%s\" already exists";
inline constexpr const char* kTableNotFound = "Table \"%s\" not found";
// CREATE INDEX names a field the table does not have (field, table).
inline constexpr const char* kFieldNotFound = "Field \"%s\" not found in table \"%s\"";
inline constexpr const char* kIndexOneField =
    "An index tag keys one field; CREATE INDEX takes exactly one";
inline constexpr const char* kAlterNothing =
    "ALTER TABLE %s: ADD, DROP or ALTER [COLUMN] expected after the table name";
// DDL changes files at once and cannot be undone with a transaction.
inline constexpr const char* kDDLInTransaction =
    "DDL statements cannot run inside a transaction; commit or roll back first";
// The ReadOnly connection option: no file may change.
inline constexpr const char* kDDLReadOnly =
    "The connection is read-only (ReadOnly option): data definition statements are refused";
// A table name of a DDL statement that cannot name a file of the folder (name, reason).
inline constexpr const char* kDDLBadTableName = "Invalid table name \"%s\": %s";
inline constexpr const char* kNameHoldsPath =
    "tables are files of the connection's folder, so the name cannot hold a path";
inline constexpr const char* kNameOfSQLite = "names starting with sqlite_ belong to SQLite";
inline constexpr const char* kNameUnfit =
    "a table name cannot hold control characters or start with a quote";
// The connection a direct command or record set is bound to is not a connected direct one.
inline constexpr const char* kNotDirectConnection =
    "The connection is not a connected direct-mode DBF connection";
// Context put before a message that concerns one table: its SQL name and its file.
inline constexpr const char* kTableContext = "table \"%s\" (%s): ";
// A value the table file holds that cannot be read (after the table context).
inline constexpr const char* kValueContext = "%s, record %d, field %s, bytes %s";
// Files of the folder that get no table (file name, reason).
inline constexpr const char* kFileSkipped = "file \"%s\" is not a table: %s";
inline constexpr const char* kNameReserved =
    "the name \"%s\" is reserved for SQLite's own tables; rename the file";
inline constexpr const char* kNameEmpty =
    "its name has nothing before the extension, so it gives no table name; rename the file";
inline constexpr const char* kNameInvalid =
    "\"%s\" is not a name a table can have; rename the file";
inline constexpr const char* kNamesDifferInCase =
    "the files %s have names that differ only in letter case; rename all but one of them";
// An ORDER BY answered from a tag met an entry that is not its record's key (tag, record).
inline constexpr const char* kOrderTagOutOfStep =
    "index tag %s is out of step with its table at record %d; REINDEX rebuilds it";
// The table changed under a scan that hands its rows in a tag's order.
inline constexpr const char* kOrderedScanChanged =
    "the table changed while a scan handed out its rows in index order; run the statement again";
// Metadata: DBF tables have no constraints to describe.
inline constexpr const char* kNoConstraints = "Constraints are not available for DBF tables";

}  // namespace xb::engine_msg
