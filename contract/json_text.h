#pragma once

// The one reader of JSON string literals: the shell's JSON import and the tests' JSON Lines
// reader both take their strings through it.

#include <cstddef>
#include <string>
#include <string_view>

namespace xb {

// Reads the string literal whose opening quote is text[pos]: true with its content as UTF-8
// in `out` and `pos` just past the closing quote; false with `error` saying what is wrong
// (an unterminated string, a bad escape, a broken surrogate pair) and `pos` near the fault.
bool ReadJsonString(std::string_view text, std::size_t& pos, std::string& out, std::string& error);

}  // namespace xb
