#pragma once

// TCDXFile: the compound index file of FoxPro and Visual FoxPro tables (.CDX).
//
// Nodes are 512 bytes addressed by file offset. Leaves are compact: per entry a
// bit-packed (record number, duplicate count, trailing count) and the key bytes that
// differ from the previous key, packed from the end of the node downward. Interior
// nodes hold (key, big-endian record number, big-endian child offset) triples; the
// key of an entry is the highest key below its child. The list of tags is itself such
// a tree (tag number -1): tag names as keys, tag header offsets as record numbers.
//
// Tag headers as real files hold them: key expression at pool offset (word 508) with
// length + 1 at 510, FOR expression at pool offset (word 504) with length + 1 at 506,
// descending flag at 502. Descending tags keep their keys in ascending order (only
// the flag marks them), so GetIndexIsDescending, which describes the stored order,
// is false for every CDX tag; GetIndexIsDescendingFlag tells the flag.

#include <string>
#include <unordered_map>
#include <vector>

#include "dbf/index/tree_index_file.h"

namespace xb {

struct TCDXIndexInfo {
  std::string Name;
  std::string KeyExpression;
  std::string FilterExpression;
  char KeyType = 'C';
  bool Valid = false;
  bool Descending = false;
  std::int32_t RootOffset = 0;
  std::int32_t HeaderOffset = 0;
  std::int32_t KeyLength = 0;
  std::int32_t EntryLength = 0;
  std::uint8_t Options = 0;
  bool Nullable = false;
  TIndexFilterKind FilterKind = ifkNone;
  std::string Problem;  // why the tag is not evaluable; empty when it is
};
using TCDXIndexInfoArray = std::vector<TCDXIndexInfo>;

// One packed leaf entry.
struct TCDXCompKeyParams {
  std::uint32_t RecNo = 0;
  std::uint32_t Duplicate = 0;
  std::uint32_t Trailing = 0;
};

class TCDXFile : public TDBFTreeIndexFile {
 public:
  TCDXFile(TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
           bool new_file, const TIndexFieldArray& fields);
  ~TCDXFile() override;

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
  bool GetIndexNullable(int tag_no) override;
  void GetIndexFields(std::vector<std::string>& list) override;
  void AddIndex(int field_no, const std::string& tag_name, const std::string& expression) override;
  void DeleteIndex(const std::string& tag_name) override;

  bool GetIndexIsEvaluable(int tag_no) override;
  TIndexFilterKind GetIndexFilterKind(int tag_no) override;
  std::string GetIndexKeyExpression(int tag_no) override;
  std::string GetIndexFilterExpression(int tag_no) override;
  std::string GetIndexNotEvaluableReason(int tag_no) override;
  // The tag header's descending flag (the keys are stored ascending all the same).
  bool GetIndexIsDescendingFlag(int tag_no);

  void CreateNew(const TIndexFieldArray& fields);
  void AppendBlock(const TBytes& block);
  std::int32_t GetRootNodeBlockNo(int tag_no, std::int32_t block_no);
  // The node's entries expanded: key, big-endian record number, big-endian child.
  TBytes ExtractCdxNode(const TBytes& node, int tag_no);
  // Packs expanded entries into a node; false when they do not fit.
  bool CompressCdxNode(int tag_no, int attributes, std::int32_t left, std::int32_t right,
                       const TBytes& entries, TBytes& node);

 protected:
  void TreeReadNode(int tag_no, std::int32_t block_no, TIndexNode& node) override;
  void TreeWriteNode(int tag_no, const TIndexNode& node) override;
  bool TreeNodeFits(int tag_no, const TIndexNode& node) override;
  bool TreeWriteNodeIfFits(int tag_no, const TIndexNode& node) override;
  std::int32_t TreeNewBlock(int tag_no) override;
  std::int32_t TreeRoot(int tag_no) override;
  void TreeSetRoot(int tag_no, std::int32_t block_no) override;
  int TreeCompare(int tag_no, const std::uint8_t* key1, const std::uint8_t* key2) override;
  int TreeKeyLength(int tag_no) override;
  bool TreeUnique(int tag_no) override;
  bool TreeKeylessLast() const override { return false; }
  bool TreeSiblings() const override { return true; }
  bool TreeInteriorRecNos() const override { return true; }

 private:
  const TCDXIndexInfo& Info(int tag_no) const;
  TCDXIndexInfo& Info(int tag_no);
  char FillByte(int tag_no) const;
  void ReadTagHeader(std::int32_t offset, TBytes& header);
  void LoadTag(const std::string& name, std::int32_t header_offset);
  void WriteEmptyRoot(int tag_no, std::int32_t offset);
  // Leaf layout: whether `node`'s entries fit a leaf; with `out`, packs them into it
  // (after its 12 bytes of node header) and leaves their parameters in pack_params_.
  bool PackLeaf(int tag_no, const TIndexNode& node, TBytes* out);
  // PackLeaf for `node` as its block was last read or written with one entry inserted at
  // `at`: the other keys' bytes come from that block, not from the keys. 1 packed, 0 no
  // room, -1 when the block's last state is not known (PackLeaf must do it).
  int PackLeafInserted(int tag_no, const TIndexNode& node, int at, TBytes& out);
  // The entry bits and the leaf's own header (bytes 12-23) of the entries in pack_params_
  // (whose largest record number is pack_max_rec_) whose key bytes take `key_bytes`; false
  // when they do not fit beside the keys. With
  // `before`, the block the entries were in before one was inserted at `inserted_at`.
  bool StoreLeafEntries(int tag_no, int key_bytes, TBytes* out, const TBytes* before = nullptr,
                        int inserted_at = -1);
  // Keeps `block` (a leaf as written or read) and pack_params_ for PackLeafInserted.
  void RememberLeaf(std::int32_t block_no, const TBytes& block);
  std::string PaddedName(const std::string& name) const;
  void CollectBlocks(int tag_no, std::int32_t block_no, std::vector<std::int32_t>& out);

  TBytes header_;            // the file header (1024 bytes)
  TCDXIndexInfo directory_;  // tag -1
  TCDXIndexInfoArray tags_;
  TBytes read_block_;                           // reused by TreeReadNode
  TBytes write_block_;                          // reused by TreeWriteNodeIfFits
  std::vector<TCDXCompKeyParams> pack_params_;  // reused by PackLeaf
  std::uint32_t pack_max_rec_ = 0;              // the largest record number in pack_params_
  // A leaf block as last read or written, with its entries' parameters.
  struct TLeafState {
    TBytes block;
    std::vector<TCDXCompKeyParams> params;
    std::uint32_t max_rec = 0;  // the largest record number in params
    bool known = false;         // false once the block was written any other way
  };
  // By block number (an entry outlives its block's other writes, keeping its space).
  std::unordered_map<std::int32_t, TLeafState> leaves_;
};

}  // namespace xb
