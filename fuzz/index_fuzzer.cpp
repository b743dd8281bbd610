// Fuzz target: an index file attached as the production index of the fixed task table
// (fuzz_support.h), every tag walked forwards and backwards, a few keys looked up, then one
// record changed so the tags are maintained.
//
// The input is the whole index file. Its first byte picks the owner: 2 (an MDX of dBase IV
// level) the dBase IV table, 3 (dBase 7 level) the dBase 7 table, anything else is read as
// a CDX of the Visual FoxPro table (a CDX starts with its root offset, whose low byte is 0 in
// real files). Damaged files are expected to raise the system's errors; crashes, hangs,
// leaks and sanitizer reports are faults.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "contract/memory_file_system.h"
#include "dbf/index/index_file.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace xb;

// Bounds of our own loops, so that a long walk is never the target's doing: a tree the
// library walks in a cycle still hangs inside the library, where the fuzzer reports it.
constexpr int kMaxTags = 64;
constexpr int kMaxSteps = 4096;

// Steps from `start` while the path points at an entry; returns the steps taken.
int Walk(TDBFIndexFile& index, int tag, PDBFLinkedListEntry start, bool forward) {
  if (start == nullptr)
    return 0;
  TDBFPath path(CloneLinkedList(start));
  TIndexNodeEntry entry;
  int steps = 0;
  while (steps < kMaxSteps && index.GetPathEntry(path.get(), tag, entry)) {
    const bool moved =
        forward ? index.IncEntryNo(path.get(), tag) : index.DecEntryNo(path.get(), tag);
    if (!moved)
      break;
    ++steps;
  }
  return steps;
}

// The keys to look up in a tag: stored ones (first, middle, last), the fixed table's own
// values of the tag's field as the table keys them, and the lowest and highest byte keys.
std::vector<TBytes> LookupKeys(TDBFDBase& table, TDBFIndexFile& index, int tag, int key_len,
                               const std::vector<TIndexNodeEntry>& entries) {
  std::vector<TBytes> keys;
  if (!entries.empty()) {
    for (std::size_t at : {std::size_t{0}, entries.size() / 2, entries.size() - 1}) {
      if (entries[at].Key.size() == static_cast<std::size_t>(key_len))
        keys.push_back(entries[at].Key.Bytes());
    }
  }
  keys.emplace_back(static_cast<std::size_t>(key_len), std::uint8_t{0x00});
  keys.emplace_back(static_cast<std::size_t>(key_len), std::uint8_t{0xFF});
  const int field = index.GetIndexExpression(tag).FieldNo;
  if (field >= 0 && field < table.GetFieldCount()) {
    for (std::int64_t rec_no = 0; rec_no < std::min<std::int64_t>(table.GetRecordCount(), 3);
         ++rec_no) {
      try {
        table.SetRecNo(rec_no);
        table.ReadRecord();
        if (table.GetFieldNull(field))
          continue;
        TVirtualValue value{TDBFDBase::GetVirtualValueType(table.GetFieldValue(field)),
                            table.GetFieldValue(field), false};
        TBytes key = table.GetIndexKeyData(value, field, tag);
        if (key.size() == static_cast<std::size_t>(key_len))
          keys.push_back(std::move(key));
      } catch (const Exception& e) {
        fuzz::Expected("key of a table value", e);
      }
    }
  }
  return keys;
}

void LookUp(TDBFIndexFile& index, int tag, const TBytes& key) {
  bool found_first = false;
  bool found_last = false;
  TDBFPath first(index.FindFirstEntry(tag, key.data(), found_first));
  TDBFPath last(index.FindLastEntry(tag, key.data(), found_last));
  if (first && found_first) {
    bool found_right = false;
    TDBFPath right(index.GetEqualRightEntry(first.get(), tag, found_right, key.data()));
    if (right) {
      std::vector<int> records;
      index.FillListByEntries(first.get(), right.get(), records, tag);
    }
  }
}

void ExamineTag(TDBFDBase& table, TDBFIndexFile& index, int tag) {
  index.GetIndexName(tag);
  index.GetIndexKeyType(tag);
  index.GetIndexIsValid(tag);
  index.GetIndexIsEvaluable(tag);
  index.GetIndexNotEvaluableReason(tag);
  index.GetIndexFilterKind(tag);
  index.GetIndexKeyExpression(tag);
  index.GetIndexFilterExpression(tag);
  index.GetIndexIsDescending(tag);
  index.GetIndexIsUnique(tag);
  index.CheckTree(tag);
  const int key_len = index.GetIndexKeyLength(tag);

  std::vector<TIndexNodeEntry> entries;
  index.GetTagEntries(tag, entries);
  {
    TDBFPath leftmost(index.GetLeftmostEntry(tag));
    const int ahead = Walk(index, tag, leftmost.get(), true);
    if (ahead > 0) {
      // Back again from where the forward walk stopped.
      TDBFPath end(CloneLinkedList(leftmost.get()));
      for (int i = 0; i < ahead && index.IncEntryNo(end.get(), tag); ++i) {
      }
      Walk(index, tag, end.get(), false);
    }
  }
  {
    TDBFPath rightmost(index.GetRightmostEntry(tag));
    Walk(index, tag, rightmost.get(), false);
  }
  if (key_len <= 0)
    return;
  for (const TBytes& key : LookupKeys(table, index, tag, key_len, entries))
    LookUp(index, tag, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TDBFFormat format = dfVisualFoxPro;
  if (size > 0 && data[0] == 2)
    format = dfdBaseIV;
  if (size > 0 && data[0] == 3)
    format = dfdBaseVII;
  const fuzz::FixedTask& task = fuzz::FixedTaskOf(format);
  TMemoryFileSystem fs;
  fs.CreateDirectory("/d");
  fuzz::PutFile(fs, "/d/task.dbf", task.table);
  fuzz::PutFile(fs, "/d/task" + task.memo_ext, task.memo);
  fuzz::PutFile(fs, "/d/task" + task.index_ext, std::span(data, size));

  std::unique_ptr<TDBFDBase> table = CreateDBFTable(format, fs, "/d", "task.dbf");
  try {
    table->Open();
  } catch (const Exception& e) {
    fuzz::Expected("open", e);
    return 0;
  }
  TDBFIndexFile* index = table->IndexFile();
  if (index == nullptr) {
    // An index file that cannot be read leaves the table readable and unchangeable.
    if (table->WriteProblem().empty())
      fuzz::Fail("the fixed table did not attach its production index and takes changes");
    return 0;
  }
  int tags = 0;
  try {
    tags = std::min(index->GetIndexCount(), kMaxTags);
  } catch (const Exception& e) {
    fuzz::Expected("tag count", e);
  }
  for (int tag = 0; tag < tags; ++tag) {
    try {
      ExamineTag(*table, *index, tag);
    } catch (const Exception& e) {
      fuzz::Expected("tag", e);
    }
  }

  // One change, so every tag gets its entries moved; refused when a tag is stale or cannot
  // be maintained.
  try {
    table->SetRecNo(0);
    TVirtualValues row(static_cast<std::size_t>(table->GetIndexOwnerFieldCount()));
    for (TVirtualValue& value : row)
      value.NoChange = true;
    row[2] = TVirtualValue{kVirtualText, Variant("Zed"), false};
    table->EditRecord(row);
  } catch (const Exception& e) {
    fuzz::Expected("edit", e);
  }
  return 0;
}
