/*
 * Holds a field list, a format and a record count in memory and answers the index code's questions
 * from them. The data comes either straight through the constructor or from FromDbf, which decodes
 * header bytes and then calls that same constructor. Nothing changes after construction, so field
 * numbers stay stable: they are zero-based positions in the list.
 */
#pragma once

// Test support for the index room: a table stand-in that answers what an index file
// asks of its owner, built by hand or from the header of a real .dbf file.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/index/index_owner.h"

namespace xb::testing {

// The defaults let a test give just a name and get a non-nullable character field of length 10.
struct FakeField {
  std::string name;
  char type = 'C';
  int length = 10;
  int decimals = 0;
  bool nullable = false;
};

class FakeIndexOwner : public TDBFIndexOwner {
 public:
  FakeIndexOwner(TDBFFormat format, std::vector<FakeField> fields, int records = 0)
      : format_(format), fields_(std::move(fields)), records_(records) {}

  // The fields and record count of a table file's header (32-byte descriptors; 48 for
  // dBase 7, version byte 0x04/0x8C).
  static FakeIndexOwner FromDbf(const std::vector<std::uint8_t>& dbf, TDBFFormat format) {
    std::vector<FakeField> fields;
    const int records = static_cast<int>(dbf[4] | (dbf[5] << 8) | (dbf[6] << 16) | (dbf[7] << 24));
    const int header_len = dbf[8] | (dbf[9] << 8);
    const bool v7 = format == dfdBaseVII;
    const int size = v7 ? 48 : 32;
    // The walk ends at the 0x0D terminator or where a whole descriptor no longer fits. With
    // 32-byte descriptors and a header length of 97, fields are read at 32 and 64; at 96 the sum
    // 128 exceeds 97.
    for (int at = v7 ? 68 : 32; at + size <= header_len && dbf[at] != 0x0D; at += size) {
      FakeField f;
      const int name_len = v7 ? 32 : 11;
      for (int i = 0; i < name_len && dbf[at + i] != 0; ++i)
        f.name += static_cast<char>(dbf[at + i]);
      f.type = static_cast<char>(dbf[at + (v7 ? 32 : 11)]);
      f.length = dbf[at + (v7 ? 33 : 16)];
      f.decimals = dbf[at + (v7 ? 34 : 17)];
      // The flag byte is consulted for Visual FoxPro alone; fields of other formats report not
      // nullable.
      f.nullable = format == dfVisualFoxPro && (dbf[at + 18] & 0x02) != 0;
      // Skipping it closes the gap, so later fields are numbered one lower than their descriptor
      // position.
      if (f.type == '0')
        continue;  // _NullFlags
      fields.push_back(f);
    }
    return FakeIndexOwner(format, fields, records);
  }

  TDBFFormat GetDBFFormat() const override { return format_; }
  int GetIndexOwnerFieldCount() const override { return static_cast<int>(fields_.size()); }
  // Ignores case, and the first of several equal names wins. Check for -1 before passing the
  // result on: the getters use at(), which throws std::out_of_range for it.
  int GetIndexOwnerFieldNo(const std::string& name) const override {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (Same(fields_[i].name, name))
        return static_cast<int>(i);
    }
    return -1;
  }
  std::string GetIndexOwnerFieldName(int n) const override { return fields_.at(n).name; }
  char GetIndexOwnerFieldType(int n) const override { return fields_.at(n).type; }
  int GetIndexOwnerFieldLength(int n) const override { return fields_.at(n).length; }
  int GetIndexOwnerFieldDecimals(int n) const override { return fields_.at(n).decimals; }
  std::int64_t GetIndexOwnerRecordCount() override { return records_; }
  bool GetIndexOwnerFieldNullable(int n) const override { return fields_.at(n).nullable; }

 private:
  static bool Same(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The cast matters because toupper is undefined for negative char values, which bytes above
      // 0x7F can be.
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }

  TDBFFormat format_;
  std::vector<FakeField> fields_;
  int records_;
};

}  // namespace xb::testing
