#pragma once

// Letter case and blanks of names, keywords and options, in ASCII only: the names this
// system compares (SQL identifiers, option values, code page names) fold no other letters,
// as SQLite does.

#include <string>
#include <string_view>

namespace xb {

std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
// Equal but for the letter case of A-Z.
bool SameTextAscii(std::string_view a, std::string_view b);
// Without the bytes up to ' ' (blanks, tabs, line ends, NUL) on both sides.
std::string TrimBlanks(std::string_view s);

}  // namespace xb
