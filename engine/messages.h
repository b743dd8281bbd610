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
// Statements of the engine's own DDL grammar are recognised but not carried out yet.
inline constexpr const char* kDDLNotSupported =
    "The statement \"%s\" is not supported yet by the direct engine";
// The connection a direct command or record set is bound to is not a connected direct one.
inline constexpr const char* kNotDirectConnection =
    "The connection is not a connected direct-mode DBF connection";

}  // namespace xb::engine_msg
