#pragma once

// Builds small table files byte by byte for the table tests (table creation itself is
// not part of this room yet), plus an empty memo file of the dialect.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/file_system.h"
#include "dbf/memo/dbf_memo_file.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_table_factory.h"

namespace xb::table_test {

struct FieldLayout {
  std::string name;
  char type;
  int length;
  int decimals = 0;
  std::uint8_t flags = 0;          // Visual FoxPro field flags
  std::uint32_t autoinc_next = 0;  // Visual FoxPro / dBase 7 next autoincrement value
  std::uint8_t autoinc_step = 0;   // Visual FoxPro step
};

struct TableLayout {
  std::uint8_t version = 0x03;
  std::uint8_t flags = 0;  // header byte 28
  std::vector<FieldLayout> fields;
  std::uint32_t records = 0;  // blank records written after the header
  bool eof_byte = true;
  int backlink = 0;  // bytes between terminator and records (FoxPro back-link area)
};

inline int RecordLength(const TableLayout& layout) {
  int length = 1;
  for (const FieldLayout& f : layout.fields)
    length += f.length;
  return length;
}

// The file image of `layout`.
inline std::vector<std::uint8_t> BuildTable(const TableLayout& layout) {
  const bool db7 = (layout.version & 0x07) == 4 && layout.version != 0xE5 &&
                   (layout.version & 0xF0) != 0x30 && (layout.version & 0x7F) != 0x75;
  const int header_size = db7 ? 68 : 32;
  const int descriptor_size = db7 ? 48 : 32;
  const int header_length =
      header_size + descriptor_size * static_cast<int>(layout.fields.size()) + 1 + layout.backlink;
  const int record_length = RecordLength(layout);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header_length), 0);
  out[0] = layout.version;
  out[1] = 124;
  out[2] = 5;
  out[3] = 1;
  dbf_bytes::StoreLE32(out.data() + 4, layout.records);
  dbf_bytes::StoreLE16(out.data() + 8, static_cast<std::uint16_t>(header_length));
  dbf_bytes::StoreLE16(out.data() + 10, static_cast<std::uint16_t>(record_length));
  out[28] = layout.flags;
  int offset = 1;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldLayout& f = layout.fields[i];
    std::uint8_t* d = out.data() + header_size + static_cast<int>(i) * descriptor_size;
    for (std::size_t k = 0; k < f.name.size(); ++k)
      d[k] = static_cast<std::uint8_t>(f.name[k]);
    if (db7) {
      d[32] = static_cast<std::uint8_t>(f.type);
      d[33] = static_cast<std::uint8_t>(f.length);
      d[34] = static_cast<std::uint8_t>(f.decimals);
      dbf_bytes::StoreLE32(d + 42, f.autoinc_next);
    } else {
      d[11] = static_cast<std::uint8_t>(f.type);
      dbf_bytes::StoreLE32(d + 12, static_cast<std::uint32_t>(offset));
      d[16] = static_cast<std::uint8_t>(f.length);
      d[17] = static_cast<std::uint8_t>(f.decimals);
      d[18] = f.flags;
      dbf_bytes::StoreLE32(d + 19, f.autoinc_next);
      d[23] = f.autoinc_step;
    }
    offset += f.length;
  }
  out[static_cast<std::size_t>(header_size +
                               descriptor_size * static_cast<int>(layout.fields.size()))] = 0x0D;
  for (std::uint32_t r = 0; r < layout.records; ++r) {
    out.insert(out.end(), static_cast<std::size_t>(record_length), ' ');
  }
  if (layout.eof_byte)
    out.push_back(0x1A);
  return out;
}

// Writes the table (and an empty memo file when the table announces one) and returns the
// table object, opened.
inline std::unique_ptr<TDBFDBase> MakeTable(TFileSystem& fs, const std::string& folder,
                                            const std::string& name, const TableLayout& layout,
                                            std::uint16_t memo_block_size = 0) {
  const std::vector<std::uint8_t> image = BuildTable(layout);
  auto table = CreateDBFTable(DBFFormatFromVersionByte(layout.version), fs, folder, name);
  {
    auto stream = fs.OpenFile(table->FileName(), OpenMode::kCreate);
    stream->Write(image.data(), image.size());
  }
  const bool memo =
      (layout.version & 0x80) != 0 || (layout.flags & 0x02) != 0 || layout.version == 0xE5;
  if (memo) {
    auto memo_file = table->GetMemoClass().Create();
    memo_file->Create(fs, CompanionFileName(table->FileName(), table->GetMemoExt()), true, false,
                      memo_block_size);
  }
  table->Open();
  return table;
}

}  // namespace xb::table_test
