#pragma once

// Test support: checks every tag of a table's index file against keys recomputed from the
// table's records, so any test that changes records (through the table, or through SQL in
// the rooms above) can prove the index stayed in step.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbf/index/index_file.h"
#include "dbf/table/dbf_dbase.h"

namespace xb::table_test {

// Visual FoxPro null bits exist once the fields are described.
inline void Describe(TDBFDBase& table) {
  int bit = 1;
  TVirtualFieldDesc desc;
  for (int f = 0; f < table.GetFieldCount(); ++f)
    table.DescribeField(f, bit, desc);
}

// The value a key is built from: the field as stored (null when the field is null, and a
// blank date as no date).
inline TVirtualValue KeyValue(TDBFDBase& table, int field) {
  if (table.GetFieldNull(field))
    return {kVirtualNull, Variant::Null()};
  if (table.GetFieldType(field) == 'D') {
    const auto bytes =
        table.RecordBuffer().subspan(static_cast<std::size_t>(table.GetFieldOffset(field)),
                                     static_cast<std::size_t>(table.FieldLength(field)));
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == ' '; }))
      return {kVirtualNull, Variant::Null()};
  }
  Variant v = table.GetFieldValue(field);
  return {TDBFDBase::GetVirtualValueType(v), v};
}

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline bool SameKey(TDBFIndexFile& index, bool mdx, int tag, std::span<const std::uint8_t> a,
                    std::span<const std::uint8_t> b) {
  // MDX numeric keys of one value may count its digits differently: compare by value.
  if (mdx && index.GetIndexKeyType(tag) == 'N' && a.size() == 12 && b.size() == 12) {
    return TDBFIndexFile::CompareDBaseNumeric(a.data(), b.data()) == 0;
  }
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Every evaluable, not stale tag against a recomputation from the records: one entry per
// record its FOR filter admits holding the key its expression gives (a unique tag: one
// entry per distinct key, held by a record with that key), a sound tree, equal CDX keys in record
// order. Failures are reported with `what`. Returns the number of tags checked; a caller that knows
// how many tags were sound before a change compares it, since a tag that lost or gained an entry
// counts as stale.
inline int VerifyTags(TDBFDBase& table, const std::string& what) {
  TDBFIndexFile* index = table.IndexFile();
  if (index == nullptr)
    return 0;
  const bool cdx = table.IndexKind() == 2;
  int checked = 0;
  for (int tag = 0; tag < index->GetIndexCount(); ++tag) {
    if (!index->GetIndexIsEvaluable(tag) || index->GetIndexIsStale(tag))
      continue;
    ++checked;
    const std::string name = what + " tag " + index->GetIndexName(tag);
    SCOPED_TRACE(name);
    std::map<int, TBytes> expected;  // record number (from 1) -> key
    for (int rec = 0; rec < table.GetRecordCount(); ++rec) {
      table.SetRecNo(rec);
      table.ReadRecord();
      TBytes key;
      if (table.TagKeyOfBuffer(tag, key))
        expected[rec + 1] = key;
    }
    if (index->GetIndexIsUnique(tag)) {
      // One entry per distinct key, held by one of the records with that key.
      std::set<TBytes> keys;
      for (const auto& [rec, key] : expected)
        keys.insert(key);
      std::vector<TIndexNodeEntry> entries;
      index->GetTagEntries(tag, entries);
      EXPECT_EQ(index->CheckTree(tag), "");
      EXPECT_EQ(entries.size(), keys.size()) << name << ": unique entry count";
      for (const TIndexNodeEntry& e : entries) {
        auto it = expected.find(e.RecNo);
        EXPECT_TRUE(it != expected.end() && it->second == e.Key)
            << name << ": record " << e.RecNo << " does not have key " << Hex(e.Key);
      }
      continue;
    }
    std::vector<TIndexNodeEntry> entries;
    index->GetTagEntries(tag, entries);
    EXPECT_EQ(index->CheckTree(tag), "");
    EXPECT_EQ(entries.size(), expected.size()) << name << ": entry count";
    std::set<int> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TIndexNodeEntry& e = entries[i];
      EXPECT_TRUE(seen.insert(e.RecNo).second) << name << ": record " << e.RecNo << " twice";
      auto it = expected.find(e.RecNo);
      if (it == expected.end()) {
        ADD_FAILURE() << name << ": entry for record " << e.RecNo << " that has no key";
        continue;
      }
      EXPECT_TRUE(SameKey(*index, !cdx, tag, e.Key, it->second))
          << name << ": record " << e.RecNo << " holds " << Hex(e.Key) << ", its value gives "
          << Hex(it->second);
      // Equal keys in record-number order, as real CDX files keep them.
      if (cdx && i > 0 && entries[i - 1].Key == e.Key) {
        EXPECT_LT(entries[i - 1].RecNo, e.RecNo) << name << ": equal keys out of order";
      }
    }
  }
  return checked;
}

}  // namespace xb::table_test
