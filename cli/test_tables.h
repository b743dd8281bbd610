#pragma once

// Small table files for the dbfsql tests, built byte by byte (the shell may not use the
// table classes, and tables cannot be created through SQL yet). Test support only.

#include <cstdint>
#include <string>
#include <vector>

namespace xb::cli::testing {

struct Field {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

// A dBase III table image (version 0x83 when it has a memo field) holding `records`,
// each given as the record bytes after the deletion flag.
inline std::vector<std::uint8_t> TableImage(const std::vector<Field>& fields,
                                            const std::vector<std::string>& records) {
  bool memo = false;
  int record_length = 1;
  for (const Field& f : fields) {
    record_length += f.length;
    memo = memo || f.type == 'M';
  }
  const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header_length), 0);
  out[0] = memo ? 0x83 : 0x03;
  out[1] = 124;
  out[2] = 1;
  out[3] = 1;
  out[4] = static_cast<std::uint8_t>(records.size());
  out[8] = static_cast<std::uint8_t>(header_length);
  out[9] = static_cast<std::uint8_t>(header_length >> 8);
  out[10] = static_cast<std::uint8_t>(record_length);
  out[11] = static_cast<std::uint8_t>(record_length >> 8);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = &out[32 + 32 * i];
    for (std::size_t k = 0; k < fields[i].name.size(); ++k)
      d[k] = static_cast<std::uint8_t>(fields[i].name[k]);
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    d[16] = static_cast<std::uint8_t>(fields[i].length);
    d[17] = static_cast<std::uint8_t>(fields[i].decimals);
  }
  out.back() = 0x0D;
  for (const std::string& r : records) {
    out.push_back(' ');
    std::string bytes = r;
    bytes.resize(static_cast<std::size_t>(record_length - 1), ' ');
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.push_back(0x1A);
  return out;
}

// An empty dBase III memo file: next free block 1.
inline std::vector<std::uint8_t> EmptyDbt() {
  std::vector<std::uint8_t> out(512, 0);
  out[0] = 1;
  out[16] = 3;
  return out;
}

}  // namespace xb::cli::testing
