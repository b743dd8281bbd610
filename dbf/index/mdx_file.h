#pragma once

// TMDXFile: the multiple-index file of dBase IV, V and 7 tables (.MDX).
//
// Layout (little-endian, pages of 512 bytes, nodes of 2 pages):
//   0       file header (48 bytes used): version 2 (dBase IV/V) or 3 (dBase 7), ...
//   512     tag table: slot 0 is not a tag; tag i at 512 + entry length x (i + 1)
//           (32 bytes in version 2, 43 in version 3)
//   page p  a tag header (one node) or a node: count, a word, then entries of
//           (4-byte number, key) padded to the item length; a leaf ends with a 0 number,
//           an interior node with its last child's page.
// Descending tags store their keys in descending order; the tree code compares keys
// in stored order, so they are searched and extended in their real order.

#include <array>
#include <string>
#include <vector>

#include "dbf/index/tree_index_file.h"

namespace xb {

class TMDXFile : public TDBFTreeIndexFile {
 public:
  TMDXFile(TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
           bool new_file, const TIndexFieldArray& fields);
  ~TMDXFile() override;

  int Compare(const std::uint8_t* key1, const std::uint8_t* key2, char key_type,
              int key_len) override;
  void SeekBlock(int block_no) override;
  void ReadBlock(int block_no, TBytes& block) override;
  void WriteBlock(int block_no, const TBytes& block) override;
  void Open() override;
  void Close() override;
  void ZapIndex() override;
  int GetIndexNo(const std::string& name) override;
  int GetIndexCount() override;
  std::string GetIndexName(int tag_no) override;
  bool GetIndexIsValid(int tag_no) override;
  bool GetIndexIsDescending(int tag_no) override;
  bool GetIndexIsUnique(int tag_no) override;
  char GetIndexKeyType(int tag_no) override;
  int GetIndexKeyLength(int tag_no) override;
  void GetIndexFields(std::vector<std::string>& list) override;
  void AddIndex(int field_no, const std::string& tag_name, const std::string& expression) override;
  void DeleteIndex(const std::string& tag_name) override;
  void CheckPathByEntries(PDBFLinkedListEntry from, PDBFLinkedListEntry to,
                          std::vector<PDBFLinkedListEntry>& list, int tag_no) override;

  bool GetIndexIsEvaluable(int tag_no) override;
  TIndexFilterKind GetIndexFilterKind(int tag_no) override;
  std::string GetIndexKeyExpression(int tag_no) override;
  std::string GetIndexFilterExpression(int tag_no) override;
  std::string GetIndexNotEvaluableReason(int tag_no) override;

  void CreateNew(const TIndexFieldArray& fields);
  void WriteHeader();
  void WriteIndexHeader(int tag_no);
  // A new node for the tag: its page and a zeroed block chained to the tag's last page.
  void CreateBlock(int tag_no, std::int32_t& block_no, TBytes& block);

  int Version() const { return version_; }

 protected:
  void TreeReadNode(int tag_no, std::int32_t block_no, TIndexNode& node) override;
  void TreeWriteNode(int tag_no, const TIndexNode& node) override;
  bool TreeNodeFits(int tag_no, const TIndexNode& node) override;
  std::int32_t TreeNewBlock(int tag_no) override;
  std::int32_t TreeRoot(int tag_no) override;
  void TreeSetRoot(int tag_no, std::int32_t block_no) override;
  int TreeCompare(int tag_no, const std::uint8_t* key1, const std::uint8_t* key2) override;
  int TreeKeyLength(int tag_no) override;
  bool TreeUnique(int tag_no) override;
  bool TreeKeylessLast() const override { return true; }
  bool TreeSiblings() const override { return false; }
  void TreeKeyStored(int tag_no) override;

 private:
  struct Tag {
    TBytes entry;   // the tag table entry as stored (entry length bytes)
    TBytes header;  // the tag header block (1024 bytes)
    std::string name;
    char key_type = 'C';
    std::string expression;
    std::string filter;
    TIndexFilterKind filter_kind = ifkNone;
    std::string problem;  // why the tag is not evaluable; empty when it is
  };

  std::int32_t HeaderPage(int tag_no) const;
  std::int32_t Root(int tag_no) const;
  int KeyLen(int tag_no) const;
  int ItemLen(int tag_no) const;
  int MaxKeys(int tag_no) const;
  std::uint8_t KeyFormat(int tag_no) const;
  int BasePage() const { return version_ == 3 ? 6 : 4; }
  int TagTableSize() const { return version_ == 3 ? 2560 : 1536; }
  int NameLength() const { return version_ == 3 ? 33 : 11; }
  Tag& TagAt(int tag_no);
  const Tag& TagAt(int tag_no) const;
  void Evaluate(Tag& tag, int tag_no);
  void WriteTagEntry(int tag_no, const char* message);
  void RebuildThreads();

  int version_ = 2;
  int entry_length_ = 32;
  std::array<std::uint8_t, 48> header_{};
  std::vector<Tag> tags_;
  TBytes read_block_;  // reused by TreeReadNode
};

}  // namespace xb
