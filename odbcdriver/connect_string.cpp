/*
 * Splits an ODBC connection string into key/value pairs in one left-to-right scan, and looks
 * values up by key. The parser keeps repeated keys; the lookup settles them by reading the whole
 * list and taking the last match.
 */
#include "odbcdriver/connect_string.h"

#include "contract/ascii_text.h"
#include "contract/errors.h"

namespace xb::odbcdriver {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

}  // namespace

TConnectAttributes ParseConnectString(const std::string& text) {
  TConnectAttributes result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eq = text.find('=', pos);
    const std::size_t semi = text.find(';', pos);
    // True when no '=' comes before the next ';'. In "junk;UID=" the ';' at 4 precedes the '=' at
    // 8, so the scan resumes at 5.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      // A segment without '=' names nothing.
      if (semi == std::string::npos)
        break;
      pos = semi + 1;
      continue;
    }
    std::string key = Trim(text.substr(pos, eq - pos));
    std::size_t v = eq + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t'))
      ++v;
    std::string value;
    // A brace counts only as the first non-blank character of a value; anywhere later it is
    // ordinary text.
    if (v < text.size() && text[v] == '{') {
      std::size_t i = v + 1;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '}') {
          // The pair is tested before '}' may end the value, so {x}}y} gives x}y.
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        value += text[i++];
      }
      if (!closed)
        throw EDatabaseError("Unterminated braces in the connection string");
      // Text between the closing brace and the next ';' is skipped, and the braced value keeps its
      // blanks.
      const std::size_t next = text.find(';', i);
      pos = next == std::string::npos ? text.size() : next + 1;
    } else {
      const std::size_t end = text.find(';', v);
      value = Trim(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    if (!key.empty())
      result.emplace_back(std::move(key), std::move(value));
  }
  return result;
}

std::optional<std::string> FindAttribute(const TConnectAttributes& attributes,
                                         const std::string& key) {
  std::optional<std::string> found;
  for (const auto& [k, v] : attributes) {
    if (AsciiUpper(k) == AsciiUpper(key))
      found = v;
  }
  return found;
}

}  // namespace xb::odbcdriver
