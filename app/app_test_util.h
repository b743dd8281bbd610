#pragma once

// Table files for the viewer's tests, laid out byte by byte: the viewer reaches tables only
// through the provider, so its tests write the files the way any other program would.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xb::app_test {

using Bytes = std::vector<std::uint8_t>;

struct Field {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

// A table file image: `rows` hold each record's field texts already padded to the field
// length (without the deletion flag).
inline Bytes TableImage(std::uint8_t version, const std::vector<Field>& fields,
                        const std::vector<std::string>& rows) {
  int record_length = 1;
  for (const Field& f : fields)
    record_length += f.length;
  const int header_length = 32 + 32 * static_cast<int>(fields.size()) + 1;
  Bytes file(static_cast<std::size_t>(header_length), 0);
  file[0] = version;
  file[1] = 124;  // 2024-05-01
  file[2] = 5;
  file[3] = 1;
  const auto count = static_cast<std::uint32_t>(rows.size());
  for (int i = 0; i < 4; ++i)
    file[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  file[8] = static_cast<std::uint8_t>(header_length);
  file[9] = static_cast<std::uint8_t>(header_length >> 8);
  file[10] = static_cast<std::uint8_t>(record_length);
  file[11] = static_cast<std::uint8_t>(record_length >> 8);
  file[29] = 0x03;  // code page 1252
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = file.data() + 32 + 32 * i;
    for (std::size_t c = 0; c < fields[i].name.size(); ++c) {
      d[c] = static_cast<std::uint8_t>(fields[i].name[c]);
    }
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    d[16] = static_cast<std::uint8_t>(fields[i].length);
    d[17] = static_cast<std::uint8_t>(fields[i].decimals);
  }
  file[static_cast<std::size_t>(header_length - 1)] = 0x0D;
  for (const std::string& row : rows) {
    file.push_back(' ');
    file.insert(file.end(), row.begin(), row.end());
  }
  file.push_back(0x1A);
  return file;
}

// A FoxPro memo file (.FPT, 64-byte blocks) holding `texts` in order from block 8; the
// block numbers are returned in `blocks`.
inline Bytes FoxProMemo(const std::vector<std::string>& texts, std::vector<int>& blocks) {
  constexpr int kBlock = 64;
  Bytes file(512, 0);
  for (const std::string& text : texts) {
    blocks.push_back(static_cast<int>(file.size() / kBlock));
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::uint8_t head[8] = {0,
                                  0,
                                  0,
                                  1,  // type 1: text
                                  static_cast<std::uint8_t>(length >> 24),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length)};
    file.insert(file.end(), head, head + 8);
    file.insert(file.end(), text.begin(), text.end());
    file.resize((file.size() + kBlock - 1) / kBlock * kBlock, 0);
  }
  const auto next = static_cast<std::uint32_t>(file.size() / kBlock);
  file[0] = static_cast<std::uint8_t>(next >> 24);
  file[1] = static_cast<std::uint8_t>(next >> 16);
  file[2] = static_cast<std::uint8_t>(next >> 8);
  file[3] = static_cast<std::uint8_t>(next);
  file[6] = 0;
  file[7] = kBlock;
  return file;
}

// Left-aligned text or right-aligned number of `width` characters.
inline std::string Left(const std::string& text, int width) {
  return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}
inline std::string Right(const std::string& text, int width) {
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// The task table of the tests, FoxPro 2 with memos: ID N(4), TITLE C(20), DUE D, DONE L,
// NOTES M. Row 2 has a blank date and no memo.
struct TaskFiles {
  Bytes dbf;
  Bytes fpt;
};

inline TaskFiles SmallTaskTable() {
  std::vector<int> blocks;
  TaskFiles files;
  files.fpt = FoxProMemo({"Two pages\r\nby Friday", "Bring maps"}, blocks);
  const std::vector<Field> fields = {
      {"ID", 'N', 4}, {"TITLE", 'C', 20}, {"DUE", 'D', 8}, {"DONE", 'L', 1}, {"NOTES", 'M', 10}};
  files.dbf = TableImage(0xF5, fields,
                         {Right("1", 4) + Left("Write report", 20) + "20240315" + "T" +
                              Right(std::to_string(blocks[0]), 10),
                          Right("2", 4) + Left("Call Ann", 20) + "        " + "F" + Left("", 10),
                          Right("3", 4) + Left("Plan trip", 20) + "20241201" + "F" +
                              Right(std::to_string(blocks[1]), 10)});
  return files;
}

// A dBase III table "task" of `count` records with one field ID N(6): 1, 2, ... count.
inline Bytes LargeTaskTable(int count) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i)
    rows.push_back(Right(std::to_string(i), 6));
  return TableImage(0x03, {{"ID", 'N', 6}}, rows);
}

}  // namespace xb::app_test
