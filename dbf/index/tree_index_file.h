#pragma once

// TDBFTreeIndexFile: an index file whose tags are the B+ tree of TDBFIndexFile (index_tree.cpp).
// The walking and changing operations are the same for every such format, which differs only in
// its node layout (the Tree* hooks): they are answered here once.

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/index/index_file.h"

namespace xb {

class TDBFTreeIndexFile : public TDBFIndexFile {
 public:
  // As TDBFIndexFile.
  TDBFTreeIndexFile(TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
                    bool new_file, const TIndexFieldArray& fields)
      : TDBFIndexFile(file_system, file_name, table, new_file, fields) {}

  bool IncEntryNo(PDBFLinkedListEntry path, int tag_no) override;
  bool DecEntryNo(PDBFLinkedListEntry path, int tag_no) override;
  PDBFLinkedListEntry GetLeftmostEntry(int tag_no) override;
  PDBFLinkedListEntry GetRightmostEntry(int tag_no) override;
  PDBFLinkedListEntry FindFirstEntry(int tag_no, const std::uint8_t* key, bool& found) override;
  PDBFLinkedListEntry FindLastEntry(int tag_no, const std::uint8_t* key, bool& found) override;
  PDBFLinkedListEntry GetEqualRightEntry(PDBFLinkedListEntry path, int tag_no, bool& found,
                                         const std::uint8_t* key) override;
  void FillListByEntries(PDBFLinkedListEntry from, PDBFLinkedListEntry to, std::vector<int>& list,
                         int tag_no) override;
  PDBFLinkedListEntry Find(PDBFLinkedListEntry parent, int block_no, bool& found,
                           const std::uint8_t* key, int tag_no) override;
  void Add(int tag_no, int rec_no, const std::uint8_t* key) override;
  void Delete(int tag_no, int rec_no, const std::uint8_t* key) override;
};

}  // namespace xb
