/*
 * Holds the texts that the SQLite classes put into their exceptions and error messages. They are
 * inline constants, so every source file can include them and share one definition. Most are
 * complete messages, while two are prefixes to which the caller appends a detail.
 */
#pragma once

// Fixed message texts of the SQLite client, exactly as the system reports them.

namespace xb::sqlite_msg {

// Ends in a blank because TSQLite3API::Initialize appends the library name directly.
inline constexpr const char* kCannotLoadClientLibrary = "Cannot load client library: ";
inline constexpr const char* kNotLinked = "SQLite function is not linked";
inline constexpr const char* kNotLinkedEncryption =
    "SQLite DLL that you are using does not support SQLite database encryption. \r"
    "Please download a new DLL or recompile the existing one with encryption support. ";
inline constexpr const char* kUnknownError = "Unknown error";
// A prefix as well: GetPredefinedErrorMsg turns code 266 into "SQLite extended error:
// SQLITE_IOERR_READ".
inline constexpr const char* kExtendedError = "SQLite extended error: ";
inline constexpr const char* kFeatureNotSupported = "Feature is not supported";
inline constexpr const char* kNoConnections = "There are no connections in the transaction";
inline constexpr const char* kConnectionNotActive =
    "One of the connections in the transaction is not active";
inline constexpr const char* kUnsupportedIsolation = "Unsupported transaction isolation level";
inline constexpr const char* kConnectionNotDefined = "Connection is not defined";
inline constexpr const char* kNoSQL = "No SQL statement provided";
inline constexpr const char* kIncorrectParameter = "Incorrect parameter.";
inline constexpr const char* kCannotConvertType = "Cannot convert type";
inline constexpr const char* kNoStoredProcedures = "SQLite does not support stored procedures";
inline constexpr const char* kNotRows = "SQL statement doesn't return rows";

}  // namespace xb::sqlite_msg
