#pragma once

// TDBFIndexFile: what every index file (MDX, CDX) offers its table and the row source.
//
// A tag is a B+ tree of raw key bytes. Callers walk it through entry paths: a chain of
// TDBFLinkedListEntry nodes from the root block down to one leaf entry, handed around
// by its leaf node. Paths returned by the search operations belong to the caller, who
// frees them with FreeLinkedList (or holds them in a TDBFPath, which does that).
//
// Record numbers in index files are 1-based. Keys passed in are exactly the tag's key
// length (GetIndexKeyLength) long.
//
// Evaluability. Each tag's key expression and FOR filter are read by the key expression
// evaluator (key_expression.h) when the file opens. A tag whose texts use something the
// evaluator does not know, or whose key type or length does not match what its expression
// gives, is still read and walked, but
//   - GetIndexIsValid(tag) is false: no query may use it (it would miss or invent rows);
//   - GetIndexIsEvaluable(tag) is false: the table must refuse every change to its records
//     (naming the tag and the unknown part, before anything is written), since keys built
//     from part of its expression would corrupt it for every other program.
// GetIndexFilterKind tells a .NOT.DELETED() / !DELETED() filter (ifkNotDeleted) from others
// (ifkOther); the table evaluates every filter per record either way.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "contract/bcd.h"
#include "contract/blob.h"
#include "contract/file_system.h"
#include "dbf/index/index_key.h"
#include "dbf/index/index_owner.h"
#include "dbf/index/key_expression.h"

namespace xb {

// One index to create: a 0-based field of the table and the tag name (empty: the
// field's name).
struct TIndexFieldValue {
  int FieldNo = 0;
  std::string TagName;
};
using TIndexFieldArray = std::vector<TIndexFieldValue>;

// Function kinds of a parsed key expression (0: the plain field).
enum TDBFExpressionKind : std::uint8_t {
  ekField = 0,
  ekAbs = 1,
  ekAllTrim = 2,
  ekChr = 3,
  ekInt = 4,
  ekFloor = 5,
  ekLeft = 6,
  ekLower = 7,
  ekLTrim = 8,
  ekRight = 9,
  ekRound = 10,
  ekStr = 11,
  ekSubStr = 12,
  ekTrim = 13,
  ekUpper = 14,
  ekVal = 15,
};

// The parsed key expression of one tag: a field, optionally under one function with at
// most two integer arguments.
struct TDBFExpressionValue {
  std::uint8_t Kind = 0;     // TDBFExpressionKind
  std::int32_t FieldNo = 0;  // -1 when the name is not a field of the table
  std::int32_t Value1 = 0;
  std::int32_t Value2 = 0;
  // True when the parsed form describes the whole text (nothing after the closing
  // parenthesis, a known first token).
  bool Complete = false;
  // The whole key expression and FOR filter as the evaluator reads them (none when the
  // text uses something it does not know, or the tag has no filter).
  std::shared_ptr<const TKeyExpression> Key;
  std::shared_ptr<const TKeyExpression> Filter;
};
using TDBFExpressionArray = std::vector<TDBFExpressionValue>;

// What a tag's FOR filter asks.
enum TIndexFilterKind {
  ifkNone,        // no filter: every record has a key
  ifkNotDeleted,  // .NOT.DELETED() / !DELETED(): live records only
  ifkOther,       // anything else: not evaluable by this system
};

// One level of an entry path.
struct TDBFLinkedListEntry {
  TDBFLinkedListEntry* Parent = nullptr;  // one level up; none at the root
  TDBFLinkedListEntry* Child = nullptr;   // one level down; none at the leaf
  std::int32_t BlockNo = 0;               // MDX: page number; CDX: byte offset of the node
  std::int32_t EntryNo = 0;               // 0-based entry in that block
  bool IsLeaf = false;
};
using PDBFLinkedListEntry = TDBFLinkedListEntry*;

PDBFLinkedListEntry LinkedListRoot(PDBFLinkedListEntry path);
PDBFLinkedListEntry LinkedListLeaf(PDBFLinkedListEntry path);
// Copies every node from the root down; returns the new leaf.
PDBFLinkedListEntry CloneLinkedList(PDBFLinkedListEntry path);
// Frees the whole chain that `path` belongs to and sets `path` to none.
void FreeLinkedList(PDBFLinkedListEntry& path);

// Owns one path (by its leaf) and frees it when it goes out of scope.
class TDBFPath {
 public:
  TDBFPath() = default;
  explicit TDBFPath(PDBFLinkedListEntry path) : path_(path) {}
  ~TDBFPath() { FreeLinkedList(path_); }
  TDBFPath(TDBFPath&& other) noexcept : path_(other.Release()) {}
  TDBFPath& operator=(TDBFPath&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  TDBFPath(const TDBFPath&) = delete;
  TDBFPath& operator=(const TDBFPath&) = delete;

  PDBFLinkedListEntry get() const { return path_; }
  PDBFLinkedListEntry operator->() const { return path_; }
  explicit operator bool() const { return path_ != nullptr; }
  PDBFLinkedListEntry Release() {
    PDBFLinkedListEntry p = path_;
    path_ = nullptr;
    return p;
  }
  void Reset(PDBFLinkedListEntry path = nullptr) {
    FreeLinkedList(path_);
    path_ = path;
  }

 private:
  PDBFLinkedListEntry path_ = nullptr;
};

// The 12-byte dBase numeric key of MDX "N" tags.
//   byte 0: 0x34 + e, where |x| = 0.d1d2... x 10^e (d1 the first non-zero digit)
//   byte 1: bit 7 sign (1 negative) | significant digit count << 2 | 1
//   bytes 2-11: the significant digits, two per byte, high nibble first, zero-filled
// Zero is 34 01 00... Real files disagree on the digit count of integers with trailing
// zeros (100 as count 3 or 1), so keys are compared by value, never bytewise.
struct TDBaseNumeric {
  std::uint8_t Bytes[12] = {};
};
using PDBaseNumeric = TDBaseNumeric*;

// Raw key comparers: -1, 0, 1. CompareChars stops (equal) after an equal pair of zero bytes.
int CompareBytes(const std::uint8_t* p1, const std::uint8_t* p2, int len);
int CompareChars(const std::uint8_t* p1, const std::uint8_t* p2, int len);

// Key type of a field type character per index flavour; 0 when the type cannot be indexed.
char MDXKeyTypeV2(char field_type);  // dBase IV / V (MDX version 2)
char MDXKeyTypeV3(char field_type);  // dBase 7 (MDX version 3)
char CDXKeyType(char field_type);    // FoxPro / Visual FoxPro
// Key length by key type; 0 means "the field length".
int KeyLengthOfType(char key_type);

// One entry of a node as the tree code handles it, whatever the file layout.
//   leaf:     Key, RecNo (record number)
//   interior: Key (highest key of the child's subtree), RecNo (the record number of that
//             key where the format stores one), Child (block of the child)
// An MDX interior node keeps n keys and n + 1 children: its last entry has no key
// (HasKey false) and stands for everything above the other keys.
struct TIndexNodeEntry {
  TIndexKey Key;
  bool HasKey = true;
  std::int32_t RecNo = 0;
  std::int32_t Child = 0;
};

struct TIndexNode {
  std::int32_t BlockNo = 0;
  bool Leaf = true;
  bool Root = false;
  std::int32_t Left = -1;  // CDX sibling links
  std::int32_t Right = -1;
  std::int32_t Extra = 0;  // MDX: the word at offset 4
  std::vector<TIndexNodeEntry> Entries;
};

// The entries of one tag in the tag's stored order (TDBFIndexFile::CompareTagKeys, equal
// keys by ascending record number), as a bulk build consumes them.
class TIndexEntrySource {
 public:
  virtual ~TIndexEntrySource() = default;
  // The next entry; false after the last. `key` (the tag's key length) stays valid until
  // the next call.
  virtual bool Next(const std::uint8_t*& key, std::int32_t& rec_no) = 0;
};

class TDBFIndexFile {
 public:
  // Stores the table and the file name; opens an existing file for reading and writing
  // unless `new_file` is set. Subclasses build a new file from `fields` themselves.
  TDBFIndexFile(TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
                bool new_file, const TIndexFieldArray& fields);
  virtual ~TDBFIndexFile();
  TDBFIndexFile(const TDBFIndexFile&) = delete;
  TDBFIndexFile& operator=(const TDBFIndexFile&) = delete;

  // Virtual operations, in slot order. The base versions of the file operations raise
  // EAssertionFailed ("Abstract error"): tables without an index file never call them.
  virtual int Compare(const std::uint8_t* key1, const std::uint8_t* key2, char key_type,
                      int key_len);
  virtual void SeekBlock(int block_no);
  virtual void ReadBlock(int block_no, TBytes& block);
  virtual void WriteBlock(int block_no, const TBytes& block);
  virtual void Open();
  virtual void Close();
  virtual void ZapIndex();
  virtual int GetIndexNo(const std::string& name);
  virtual int GetIndexCount();
  virtual std::string GetIndexName(int tag_no);
  virtual bool GetIndexIsValid(int tag_no);
  virtual bool GetIndexIsDescending(int tag_no);
  virtual bool GetIndexIsUnique(int tag_no);
  virtual char GetIndexKeyType(int tag_no);
  virtual int GetIndexKeyLength(int tag_no);
  virtual bool GetIndexNullable(int tag_no);
  // Sorted, duplicates ignored, non-empty key expression texts.
  virtual void GetIndexFields(std::vector<std::string>& list);
  virtual void AddIndex(int field_no, const std::string& tag_name, const std::string& expression);
  virtual void DeleteIndex(const std::string& tag_name);
  virtual bool IncEntryNo(PDBFLinkedListEntry path, int tag_no);
  virtual bool DecEntryNo(PDBFLinkedListEntry path, int tag_no);
  virtual PDBFLinkedListEntry GetLeftmostEntry(int tag_no);
  virtual PDBFLinkedListEntry GetRightmostEntry(int tag_no);
  virtual PDBFLinkedListEntry FindFirstEntry(int tag_no, const std::uint8_t* key, bool& found);
  virtual PDBFLinkedListEntry FindLastEntry(int tag_no, const std::uint8_t* key, bool& found);
  virtual PDBFLinkedListEntry GetEqualRightEntry(PDBFLinkedListEntry path, int tag_no, bool& found,
                                                 const std::uint8_t* key);
  // Appends the record number of every leaf entry from `from` to `to` (both included).
  virtual void FillListByEntries(PDBFLinkedListEntry from, PDBFLinkedListEntry to,
                                 std::vector<int>& list, int tag_no);
  virtual void CheckPathByEntries(PDBFLinkedListEntry from, PDBFLinkedListEntry to,
                                  std::vector<PDBFLinkedListEntry>& list, int tag_no);
  virtual PDBFLinkedListEntry Find(PDBFLinkedListEntry parent, int block_no, bool& found,
                                   const std::uint8_t* key, int tag_no);
  virtual void Add(int tag_no, int rec_no, const std::uint8_t* key);
  virtual void Delete(int tag_no, int rec_no, const std::uint8_t* key);

  // Additions of this system (see the comment at the top of the file).
  // The tag's key expression and filter can be computed exactly by the table: changes
  // to records may maintain it. False for the base class.
  virtual bool GetIndexIsEvaluable(int tag_no);
  virtual TIndexFilterKind GetIndexFilterKind(int tag_no);
  // The key expression and FOR filter texts as stored (filter empty when none).
  virtual std::string GetIndexKeyExpression(int tag_no);
  virtual std::string GetIndexFilterExpression(int tag_no);
  // Why GetIndexIsEvaluable is false, for the table's error message; empty when it is true.
  virtual std::string GetIndexNotEvaluableReason(int tag_no);

  // Stale tags: the owning table says the tag is out of step with its records (an index
  // another program left behind; TDBFIndexOwner::GetIndexOwnerTagStale). GetIndexIsValid is
  // then false, so no query trusts it. The first question about a tag reads a sample of
  // paths and records, not the whole tag.
  bool GetIndexIsStale(int tag_no);
  // Number of leaf entries of a tag (walks every leaf).
  int CountTagEntries(int tag_no);
  // The order of two keys of a tag as the tag stores them (a descending MDX tag reversed,
  // MDX numeric keys by value): what entries handed to BuildTag are sorted by.
  int CompareTagKeys(int tag_no, const std::uint8_t* key1, const std::uint8_t* key2) {
    return TreeCompare(tag_no, key1, key2);
  }
  // Fills an empty tag (as ZapIndex leaves it) from entries in stored order, writing each
  // node once instead of inserting key by key. A unique tag keeps the first record of a
  // key, as Add does. Entries out of order raise EAssertionFailed.
  void BuildTag(int tag_no, TIndexEntrySource& source) { TreeBuild(tag_no, source); }

  // Non-virtual operations.
  TDBFExpressionValue ParseExpression(const std::string& text) const;
  // ParseExpression for a tag read from a file: text the parser cannot read gives an
  // incomplete value (field -1) and `problem` says why (kKeyExpressionUnreadable), so the
  // tag is unusable for searches and refuses changes, but the table stays readable.
  // `problem` is "" when the text parses.
  TDBFExpressionValue ParseStoredExpression(const std::string& text, std::string& problem) const;
  TDBFExpressionValue GetIndexExpression(int tag_no) const;
  std::string GetIndexExpressionFieldName(int tag_no) const;
  bool GetIndexNameExists(const std::string& name);
  static TBCD DBaseNumericToBCD(const TDBaseNumeric& key);
  static TDBaseNumeric BCDToDBaseNumeric(const TBCD& value);
  // Numeric order of two 12-byte numeric keys (by value, whatever digit count they carry).
  static int CompareDBaseNumeric(const std::uint8_t* key1, const std::uint8_t* key2);

  // Every leaf entry of a tag (-1: a CDX tag directory) in stored order.
  void GetTagEntries(int tag_no, std::vector<TIndexNodeEntry>& out) { TreeWalk(tag_no, out); }
  // The tag holds the pair (key, record number). A change checks this for every entry it
  // must remove before it writes, as Delete of a missing pair changes nothing.
  bool HasEntry(int tag_no, int rec_no, const std::uint8_t* key);
  // The leaf entry a path points at; false when it points outside the leaf's entries.
  bool GetPathEntry(PDBFLinkedListEntry path, int tag_no, TIndexNodeEntry& entry);
  // One leaf's share of a walk, for a reader that streams a tag: replaces `out` with the
  // entries of the leaf `path` points into, from the entry it points at to the leaf's end
  // in the walk's direction (stored order, or backwards when `forward` is false), then
  // moves `path` to the first entry of the next leaf that way. False when there is none
  // (`path` then stays on the leaf it was on). The leaf is read once, not once per entry.
  bool TakeLeafEntries(PDBFLinkedListEntry path, int tag_no, bool forward,
                       std::vector<TIndexNodeEntry>& out);
  // The first broken invariant of a tag's tree (order, parent keys, sibling links, leaf
  // depth, empty nodes); empty when the tree is sound.
  std::string CheckTree(int tag_no);

  const std::string& FileName() const { return file_name_; }
  TDBFIndexOwner* Table() const { return table_; }
  // Drops the nodes kept from the file, so the next walk reads them again: for a statement
  // that starts when another program may have changed the file. Cheap.
  void ForgetNodes() {
    node_cache_.clear();
    next_cache_check_ = 0;
  }
  // Why a change could damage the file, found by Open ("" when changes are safe), such as
  // a next free block past the end of the file. The owning table refuses its changes then;
  // reads and searches keep working.
  const std::string& WriteProblem() const { return write_problem_; }

 protected:
  // Opens the file for reading and writing if it is not open.
  void OpenStream();
  void CreateStream();
  // Filter kind of a FOR expression text.
  static TIndexFilterKind FilterKindOf(const std::string& filter);
  // Reads a tag's key expression and FOR filter with the evaluator into `expression`
  // (Key, Filter) and says why the table cannot maintain the tag exactly ("" when it can).
  // `key_type` 0 asks for the key type the expression gives (CDX tags made of an
  // expression), which is then stored there.
  std::string CompileTag(TDBFExpressionValue& expression, const std::string& key_text,
                         const std::string& filter_text, char& key_type, int key_length, bool cdx,
                         bool nullable);
  // Why a plain-field tag cannot be maintained exactly ("" when it can).
  std::string PlainFieldProblem(int field_no, char key_type, int key_length, bool cdx,
                                bool nullable) const;

  // The B+ tree shared by both formats, on expanded nodes. Subclasses supply node I/O
  // and layout rules through the Tree* hooks (the base versions raise "Abstract error"); keys are
  // compared in stored order (TreeCompare includes the direction of a descending MDX tag).
  virtual void TreeReadNode(int tag_no, std::int32_t block_no, TIndexNode& node);
  virtual void TreeWriteNode(int tag_no, const TIndexNode& node);
  virtual bool TreeNodeFits(int tag_no, const TIndexNode& node);
  // TreeWriteNode when the node fits (TreeNodeFits); false, writing nothing, when it does
  // not. A format that learns whether a node fits only by packing it packs it once here.
  virtual bool TreeWriteNodeIfFits(int tag_no, const TIndexNode& node);
  virtual std::int32_t TreeNewBlock(int tag_no);
  virtual std::int32_t TreeRoot(int tag_no);
  virtual void TreeSetRoot(int tag_no, std::int32_t block_no);
  virtual int TreeCompare(int tag_no, const std::uint8_t* key1, const std::uint8_t* key2);
  virtual int TreeKeyLength(int tag_no);
  virtual bool TreeUnique(int tag_no);
  virtual bool TreeKeylessLast() const;  // MDX interior layout
  virtual bool TreeSiblings() const;     // CDX sibling links
  virtual void TreeKeyStored(int) {}

  // The node cache. Tree code reads and writes nodes through these: each node is decoded
  // once and kept, and every node written through WriteNode is kept as written, so the
  // cache stays exact as long as nothing else writes the file. Whatever writes it
  // otherwise (headers, new tags, ZapIndex, a bulk build) calls ForgetNodes, and WriteBlock
  // implementations call ForgetWrittenBlock.
  const TIndexNode& CachedNode(int tag_no, std::int32_t block_no);
  // While TreeInsert writes a leaf: the position of the one entry it added to the node as
  // last read or written (a layout may then pack only what changed); -1 otherwise.
  int InsertedAt() const { return inserted_at_; }
  // The cached node itself, for a change written at once through WriteNode (which then
  // copies nothing); valid until the cache makes room.
  TIndexNode& CachedNodeToChange(int tag_no, std::int32_t block_no);
  void ReadNode(int tag_no, std::int32_t block_no, TIndexNode& node) {
    CopyNode(CachedNode(tag_no, block_no), node);
  }
  // `to = from`, reusing the space of `to`'s entries and keys.
  static void CopyNode(const TIndexNode& from, TIndexNode& to);
  void WriteNode(int tag_no, const TIndexNode& node) { WriteNodeIf(tag_no, node, false); }
  // WriteNode when the node fits its block; false, writing nothing, when it does not.
  bool WriteNodeIfFits(int tag_no, const TIndexNode& node) {
    return WriteNodeIf(tag_no, node, true);
  }
  // Drops cached nodes when the cache is full (references CachedNode returned go too).
  void MakeCacheRoom();
  std::int32_t NewBlock(int tag_no);
  // For WriteBlock: a raw block write drops the cache unless it is WriteNode's own.
  void ForgetWrittenBlock() {
    if (!writing_node_)
      ForgetNodes();
  }

  PDBFLinkedListEntry TreeFind(PDBFLinkedListEntry parent, int block_no, bool& found,
                               const std::uint8_t* key, int tag_no);
  // The position of the pair (key, record number) in stored order: the path to the entry
  // holding it, or to the first entry above it (past the end of the last leaf when none
  // is), found by descending once, without walking runs of equal keys. Interior entries
  // are ordered by their key and the record number of their subtree's last entry
  // (TreeSubtreeLastRecNo).
  PDBFLinkedListEntry TreeFindPair(int tag_no, const std::uint8_t* key, int rec_no);
  // Interior entries carry the record number of their subtree's last entry (CDX); without
  // it (MDX) the subtree is descended to its last leaf entry to learn it.
  virtual bool TreeInteriorRecNos() const { return false; }
  PDBFLinkedListEntry TreeEnd(int tag_no, bool rightmost);
  bool TreeStep(PDBFLinkedListEntry path, int tag_no, bool forward);
  PDBFLinkedListEntry TreeEqualRight(PDBFLinkedListEntry path, int tag_no, bool& found,
                                     const std::uint8_t* key);
  void TreeFillList(PDBFLinkedListEntry from, PDBFLinkedListEntry to, std::vector<int>& list,
                    int tag_no);
  void TreeAdd(int tag_no, int rec_no, const std::uint8_t* key);
  void TreeDelete(int tag_no, int rec_no, const std::uint8_t* key);
  void TreeWalk(int tag_no, std::vector<TIndexNodeEntry>& out);
  void TreeBuild(int tag_no, TIndexEntrySource& source);

 private:
  // WriteNode and WriteNodeIfFits (`only_if_fits`).
  bool WriteNodeIf(int tag_no, const TIndexNode& node, bool only_if_fits);
  bool TreeEqual(int tag_no, const TIndexNodeEntry& entry, const std::uint8_t* key);
  // The record number of the last leaf entry below an interior entry (see TreeFindPair).
  std::int32_t TreeSubtreeLastRecNo(int tag_no, const TIndexNodeEntry& entry);
  // The path to the pair's entry if the tag holds it (null otherwise).
  PDBFLinkedListEntry TreeFindExact(int tag_no, const std::uint8_t* key, int rec_no);
  void TreeInsert(PDBFLinkedListEntry path, int tag_no, TIndexNodeEntry entry);
  void TreeSplit(PDBFLinkedListEntry path, int tag_no, TIndexNode& node, int insert_pos);
  void TreeReplaceChild(PDBFLinkedListEntry parent, int tag_no, const TIndexNodeEntry& lower,
                        const TIndexNodeEntry& upper);
  void TreeRemove(PDBFLinkedListEntry path, int tag_no, int entry_no);
  void TreePropagateMax(PDBFLinkedListEntry path, int tag_no, const TIndexNodeEntry& max);
  void TreeSetSiblingLink(int tag_no, std::int32_t block_no, bool left, std::int32_t value);
  bool TreeDescend(PDBFLinkedListEntry from, int tag_no, bool forward);
  std::string TreeCheckNode(int tag_no, std::int32_t block_no, int depth, int& leaf_depth,
                            std::vector<std::vector<TIndexNode>>& levels, TIndexNodeEntry& max,
                            bool& has_max);

 protected:
  // Reused decoding space of the hot, non-recursive walks (saves a heap allocation per
  // key on every node read).
  TIndexNode find_node_, step_node_, equal_node_, descend_node_, insert_node_, propagate_node_,
      take_node_;

  TDBFIndexOwner* table_;  // not owned
  int page_size_ = 512;
  std::string file_name_;
  TFileSystem& file_system_;
  std::unique_ptr<TFileStream> stream_;
  TDBFExpressionArray expressions_;        // one per tag, in tag order
  std::string write_problem_;              // why changes are refused ("" when they are not)
  std::unique_ptr<TKeyCaseMap> case_map_;  // the table's code page, made on first use

 private:
  // A decoded node kept by CachedNode, with the tag it was decoded for.
  struct CachedEntry {
    int tag_no = 0;   // the tag the node belongs to (-1: a CDX tag directory)
    TIndexNode node;  // as in the file
  };
  std::unordered_map<std::int32_t, CachedEntry> node_cache_;  // by block number
  bool writing_node_ = false;         // WriteNode is writing: its block stays cached
  int inserted_at_ = -1;              // see InsertedAt
  std::size_t next_cache_check_ = 0;  // cache size at which MakeCacheRoom measures it
};

}  // namespace xb
