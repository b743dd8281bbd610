/*
 * Answers the public walking, searching and changing operations by passing them to the shared Tree
 * functions, so a format supplies only its node layout. Searches by key run through the virtual
 * Find and GetEqualRightEntry, so overriding either also changes the searches built on it.
 */
#include "dbf/index/tree_index_file.h"

namespace xb {

bool TDBFTreeIndexFile::IncEntryNo(PDBFLinkedListEntry path, int tag_no) {
  return TreeStep(path, tag_no, true);
}
bool TDBFTreeIndexFile::DecEntryNo(PDBFLinkedListEntry path, int tag_no) {
  return TreeStep(path, tag_no, false);
}
PDBFLinkedListEntry TDBFTreeIndexFile::GetLeftmostEntry(int tag_no) {
  return TreeEnd(tag_no, false);
}
PDBFLinkedListEntry TDBFTreeIndexFile::GetRightmostEntry(int tag_no) {
  return TreeEnd(tag_no, true);
}
PDBFLinkedListEntry TDBFTreeIndexFile::Find(PDBFLinkedListEntry parent, int block_no, bool& found,
                                            const std::uint8_t* key, int tag_no) {
  return TreeFind(parent, block_no, found, key, tag_no);
}
PDBFLinkedListEntry TDBFTreeIndexFile::FindFirstEntry(int tag_no, const std::uint8_t* key,
                                                      bool& found) {
  // A null parent and block 0 start the search with no path above it.
  return Find(nullptr, 0, found, key, tag_no);
}
PDBFLinkedListEntry TDBFTreeIndexFile::FindLastEntry(int tag_no, const std::uint8_t* key,
                                                     bool& found) {
  // Owns the first path while the second search runs, so it is not lost if that search throws.
  TDBFPath first(FindFirstEntry(tag_no, key, found));
  // On a miss the path from the first search is handed to the caller, with found left false.
  if (!found)
    return first.Release();
  // Only lends the path, which first still owns, so the result must be a separate path.
  return GetEqualRightEntry(first.get(), tag_no, found, key);
}
PDBFLinkedListEntry TDBFTreeIndexFile::GetEqualRightEntry(PDBFLinkedListEntry path, int tag_no,
                                                          bool& found, const std::uint8_t* key) {
  return TreeEqualRight(path, tag_no, found, key);
}
void TDBFTreeIndexFile::FillListByEntries(PDBFLinkedListEntry from, PDBFLinkedListEntry to,
                                          std::vector<int>& list, int tag_no) {
  TreeFillList(from, to, list, tag_no);
}
void TDBFTreeIndexFile::Add(int tag_no, int rec_no, const std::uint8_t* key) {
  TreeAdd(tag_no, rec_no, key);
}
void TDBFTreeIndexFile::Delete(int tag_no, int rec_no, const std::uint8_t* key) {
  TreeDelete(tag_no, rec_no, key);
}

}  // namespace xb
