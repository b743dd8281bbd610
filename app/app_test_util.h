#pragma once

// Table files for the viewer's tests, as bytes (testing/dbf_image.h): the viewer reaches
// tables only through the provider, so its tests write the files the way any other program
// would.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/dbf_image.h"

namespace xb::app_test {

using Bytes = std::vector<std::uint8_t>;
using Field = ::xb::testing::DbfImageField;

// A table file image of `version`, updated 2024-05-01, code page 1252: `rows` hold each
// record's field texts already padded to the field length (without the deletion flag).
inline Bytes TableImage(std::uint8_t version, const std::vector<Field>& fields,
                        const std::vector<std::string>& rows) {
  ::xb::testing::DbfImageHeader header;
  header.version = version;
  header.month = 5;
  header.ldid = 0x03;
  return ::xb::testing::DbfImage(header, fields, rows);
}

// A FoxPro memo file (.FPT, 64-byte blocks) holding `texts` in order from block 8; the
// block numbers are returned in `blocks`.
inline Bytes FoxProMemo(const std::vector<std::string>& texts, std::vector<int>& blocks) {
  return ::xb::testing::FptImage(texts, &blocks);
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
