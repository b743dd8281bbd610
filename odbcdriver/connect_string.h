#pragma once

// The attribute list of an ODBC connection string: "KEY=value;KEY={value; with ;};...".
// Keys keep their spelling and are compared case-insensitively; a value in braces keeps its
// semicolons, "}}" inside braces stands for one "}".

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xb::odbcdriver {

using TConnectAttributes = std::vector<std::pair<std::string, std::string>>;

// The pairs in their order of appearance; blank keys and empty segments are dropped. Raises
// EDatabaseError "Unterminated braces in the connection string" when a brace never closes.
TConnectAttributes ParseConnectString(const std::string& text);

// The value of the last pair named `key` (letter case ignored), if any.
std::optional<std::string> FindAttribute(const TConnectAttributes& attributes,
                                         const std::string& key);

}  // namespace xb::odbcdriver
