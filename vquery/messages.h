#pragma once

// Fixed message texts of the virtual query layer, exactly as the system reports them.

namespace xb::vquery_msg {

inline constexpr const char* kSourceNotActive = "Source dataset is not active";
inline constexpr const char* kTableNameEmpty = "Table name cannot be empty";
inline constexpr const char* kTableAlreadyRegistered = "Table %s already registered";
inline constexpr const char* kTableNotFound = "Table %s is not found";
inline constexpr const char* kTokenizerDisabled =
    "fts3_tokenizer() is disabled: it would hand out addresses inside this process";
inline constexpr const char* kCreationModeNotSupported = "Table creation mode %d is not supported";

}  // namespace xb::vquery_msg
