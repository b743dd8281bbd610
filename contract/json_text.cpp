#include "contract/json_text.h"

#include <cstdint>

#include "contract/codepage.h"

namespace xb {
namespace {

// Builds code high digit first: "00e9" gives 0xE9. With fewer than four characters left pos stays
// put; a bad digit leaves it just past that digit.
bool ReadHex4(std::string_view text, std::size_t& pos, std::uint32_t& code, std::string& error) {
  if (pos + 4 > text.size()) {
    error = "short \\u escape";
    return false;
  }
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[pos++];
    code <<= 4;
    if (c >= '0' && c <= '9') {
      code |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      code |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      code |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      error = "bad \\u escape";
      return false;
    }
  }
  return true;
}

}  // namespace

// On failure out keeps what was decoded so far, so use it only after true.
bool ReadJsonString(std::string_view text, std::size_t& pos, std::string& out, std::string& error) {
  out.clear();
  if (pos >= text.size() || text[pos] != '"') {
    error = "expected '\"'";
    return false;
  }
  ++pos;
  for (;;) {
    if (pos >= text.size()) {
      error = "unterminated string";
      return false;
    }
    const char c = text[pos++];
    if (c == '"')
      return true;
    // Bytes of a multi-byte UTF-8 character are never a quote or backslash, so copying byte by
    // byte is enough.
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= text.size()) {
      error = "unterminated string";
      return false;
    }
    const char e = text[pos++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code = 0;
        if (!ReadHex4(text, pos, code, error))
          return false;
        // A surrogate pair makes one character beyond the first plane.
        if (code >= 0xD800 && code < 0xDC00 && text.substr(pos, 2) == "\\u") {
          pos += 2;
          std::uint32_t low = 0;
          if (!ReadHex4(text, pos, low, error))
            return false;
          if (low < 0xDC00 || low > 0xDFFF) {
            error = "broken surrogate pair";
            return false;
          }
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(code, out);
        break;
      }
      default:
        error = "bad escape";
        return false;
    }
  }
}

}  // namespace xb
