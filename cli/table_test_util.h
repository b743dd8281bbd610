#pragma once

// Small table and memo files for the dbfsql tests, built byte by byte (the shell may not
// use the table classes, and tables cannot be created through SQL yet). Test support only.

#include <cstdint>
#include <string>
#include <vector>

namespace xb::cli::testing {

struct Field {
  std::string name;
  char type;
  int length;
  int decimals = 0;
  std::uint8_t flags = 0;  // Visual FoxPro field flags (0x02 nullable, 0x04 binary)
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
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(records.size() >> (8 * i));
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

// A Visual FoxPro table image (version 0x30, code page 1252, the 263-byte back-link area)
// holding `records`, each given as the record bytes after the deletion flag.
inline std::vector<std::uint8_t> VisualFoxProImage(const std::vector<Field>& fields,
                                                   const std::vector<std::string>& records) {
  int record_length = 1;
  bool memo = false;
  for (const Field& f : fields) {
    record_length += f.length;
    memo = memo || f.type == 'M' || f.type == 'W' || f.type == 'G';
  }
  const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1 + 263;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header_length), 0);
  out[0] = 0x30;
  out[1] = 124;
  out[2] = 1;
  out[3] = 1;
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(records.size() >> (8 * i));
  out[8] = static_cast<std::uint8_t>(header_length);
  out[9] = static_cast<std::uint8_t>(header_length >> 8);
  out[10] = static_cast<std::uint8_t>(record_length);
  out[11] = static_cast<std::uint8_t>(record_length >> 8);
  out[28] = memo ? 0x02 : 0x00;
  out[29] = 0x03;
  int offset = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = &out[32 + 32 * i];
    for (std::size_t k = 0; k < fields[i].name.size(); ++k)
      d[k] = static_cast<std::uint8_t>(fields[i].name[k]);
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    d[12] = static_cast<std::uint8_t>(offset);
    d[13] = static_cast<std::uint8_t>(offset >> 8);
    d[16] = static_cast<std::uint8_t>(fields[i].length);
    d[17] = static_cast<std::uint8_t>(fields[i].decimals);
    d[18] = fields[i].flags;
    offset += fields[i].length;
  }
  out[32 + 32 * fields.size()] = 0x0D;
  for (const std::string& r : records) {
    out.push_back(' ');
    std::string bytes = r;
    bytes.resize(static_cast<std::size_t>(record_length - 1), ' ');
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.push_back(0x1A);
  return out;
}

// A FoxPro memo file of 64-byte blocks holding `memos` one after another from block 8 (the
// first after the 512-byte header), each in a text block (type 1). The record side refers
// to memo i by its block number, 8 + the blocks of the memos before it.
inline std::vector<std::uint8_t> FptImage(const std::vector<std::string>& memos) {
  constexpr std::size_t kBlock = 64;
  std::vector<std::uint8_t> out(512, 0);
  for (const std::string& memo : memos) {
    const std::size_t size = memo.size();
    const std::uint8_t header[8] = {0,
                                    0,
                                    0,
                                    1,
                                    static_cast<std::uint8_t>(size >> 24),
                                    static_cast<std::uint8_t>(size >> 16),
                                    static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size)};
    out.insert(out.end(), header, header + 8);
    out.insert(out.end(), memo.begin(), memo.end());
    out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
  }
  const std::size_t next = out.size() / kBlock;
  out[0] = static_cast<std::uint8_t>(next >> 24);
  out[1] = static_cast<std::uint8_t>(next >> 16);
  out[2] = static_cast<std::uint8_t>(next >> 8);
  out[3] = static_cast<std::uint8_t>(next);
  out[7] = kBlock;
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
