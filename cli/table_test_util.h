#pragma once

// Small table and memo files for the dbfsql tests, as bytes (testing/dbf_image.h): the shell
// reaches tables only through the provider, and several fixtures hold bytes no writer of
// ours produces. Test support only.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/dbf_image.h"

namespace xb::cli::testing {

using Field = ::xb::testing::DbfImageField;

// A dBase III table image (version 0x83 when it has a memo field) holding `records`,
// each given as the record bytes after the deletion flag.
inline std::vector<std::uint8_t> TableImage(const std::vector<Field>& fields,
                                            const std::vector<std::string>& records) {
  bool memo = false;
  for (const Field& f : fields)
    memo = memo || f.type == 'M';
  ::xb::testing::DbfImageHeader header;
  header.version = memo ? 0x83 : 0x03;
  return ::xb::testing::DbfImage(header, fields, records);
}

// A Visual FoxPro table image (version 0x30, code page 1252, the 263-byte back-link area)
// holding `records`, each given as the record bytes after the deletion flag.
inline std::vector<std::uint8_t> VisualFoxProImage(const std::vector<Field>& fields,
                                                   const std::vector<std::string>& records) {
  bool memo = false;
  for (const Field& f : fields)
    memo = memo || f.type == 'M' || f.type == 'W' || f.type == 'G';
  ::xb::testing::DbfImageHeader header;
  header.version = 0x30;
  header.table_flags = memo ? 0x02 : 0x00;
  header.ldid = 0x03;
  header.backlink = 263;
  header.field_offsets = true;
  return ::xb::testing::DbfImage(header, fields, records);
}

// A FoxPro memo file of 64-byte blocks holding `memos` one after another from block 8; the
// record side refers to memo i by its block number, 8 + the blocks of the memos before it.
inline std::vector<std::uint8_t> FptImage(const std::vector<std::string>& memos) {
  return ::xb::testing::FptImage(memos);
}

// An empty dBase III memo file: next free block 1.
inline std::vector<std::uint8_t> EmptyDbt() {
  std::vector<std::uint8_t> out(512, 0);
  out[0] = 1;
  out[16] = 3;
  return out;
}

}  // namespace xb::cli::testing
