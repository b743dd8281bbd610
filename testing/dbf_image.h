#pragma once

// Table and memo file images laid out byte by byte, for the tests of the rooms that reach
// tables only through the provider (the shell and the viewer) and so write their files as
// any other program would. Being bytes, a fixture may hold what no writer of ours would
// produce: a number field holding "1,200.00", a field name in a code page, raw flags.
//
// OFFSET SIZE MEANING (table header)
//   0     1    version byte
//   1     3    date of last update, years since 1900, month, day
//   4     4    record count, little-endian
//   8     2    header length: 32 + 32 a field + the 0x0D terminator + the back-link area
//   10    2    record length: the deletion flag + every field
//   28    1    table flags (0x02: has a memo file, Visual FoxPro)
//   29    1    language-driver byte
//   32    32n  field descriptors: name (11, zero-padded), type letter (1), offset in the
//              record (4, written only when asked), length (1), decimals (1), flags (1)

#include <cstdint>
#include <string>
#include <vector>

#include "contract/byte_order.h"

namespace xb::testing {

struct DbfImageField {
  std::string name;        // raw bytes, at most 11
  char type;               // field type letter
  int length;              // bytes in the record
  int decimals = 0;        // decimal places
  std::uint8_t flags = 0;  // Visual FoxPro field flags (0x02 nullable, 0x04 binary)
};

struct DbfImageHeader {
  std::uint8_t version = 0x03;  // header byte 0
  std::uint8_t month = 1;       // date of last update, 2024-month-day
  std::uint8_t day = 1;
  std::uint8_t table_flags = 0;  // header byte 28
  std::uint8_t ldid = 0;         // header byte 29
  int backlink = 0;              // bytes after the terminator (Visual FoxPro: 263)
  bool field_offsets = false;    // write each field's offset in the record
};

// A table file image holding `records`, each given as the record bytes after the deletion
// flag and padded with blanks to the record length; ends with the 0x1A end-of-file byte.
inline std::vector<std::uint8_t> DbfImage(const DbfImageHeader& header,
                                          const std::vector<DbfImageField>& fields,
                                          const std::vector<std::string>& records) {
  int record_length = 1;
  for (const DbfImageField& f : fields)
    record_length += f.length;
  const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1 + header.backlink;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header_length), 0);
  out[0] = header.version;
  out[1] = 124;
  out[2] = header.month;
  out[3] = header.day;
  byte_order::StoreLE32(&out[4], static_cast<std::uint32_t>(records.size()));
  byte_order::StoreLE16(&out[8], static_cast<std::uint16_t>(header_length));
  byte_order::StoreLE16(&out[10], static_cast<std::uint16_t>(record_length));
  out[28] = header.table_flags;
  out[29] = header.ldid;
  int offset = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = &out[32 + 32 * i];
    for (std::size_t k = 0; k < fields[i].name.size(); ++k)
      d[k] = static_cast<std::uint8_t>(fields[i].name[k]);
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    if (header.field_offsets)
      byte_order::StoreLE16(d + 12, static_cast<std::uint16_t>(offset));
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
// first after the 512-byte header), each in a text block (type 1). The block number of
// each memo is appended to `blocks` when given.
inline std::vector<std::uint8_t> FptImage(const std::vector<std::string>& memos,
                                          std::vector<int>* blocks = nullptr) {
  constexpr std::size_t kBlock = 64;
  std::vector<std::uint8_t> out(512, 0);
  for (const std::string& memo : memos) {
    if (blocks != nullptr)
      blocks->push_back(static_cast<int>(out.size() / kBlock));
    std::uint8_t head[8] = {0, 0, 0, 1};  // type 1: text
    byte_order::StoreBE32(head + 4, static_cast<std::uint32_t>(memo.size()));
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), memo.begin(), memo.end());
    out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
  }
  byte_order::StoreBE32(&out[0], static_cast<std::uint32_t>(out.size() / kBlock));
  out[7] = kBlock;
  return out;
}

}  // namespace xb::testing
