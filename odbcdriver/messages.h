#pragma once

// Texts of the driver's own diagnostics (the engine's messages pass through unchanged).

namespace xb::odbcdriver::driver_msg {

// SQLSTATE 22018: a text that is no value of the type the application asked for.
inline constexpr const char* kBadCharacterValue = "Invalid character value for conversion";
// SQLSTATE 07005: result columns asked of a statement that returns no rows.
inline constexpr const char* kNoResultColumns = "The prepared statement returns no rows";

}  // namespace xb::odbcdriver::driver_msg
