/*
 * Reads and writes index files made of 512-byte nodes: one tree per tag, plus a directory tree
 * whose keys are tag names and whose record numbers are the file offsets of the tag headers. Tag
 * number -1 stands for the directory. Open reads the header, walks the directory and has LoadTag
 * fill tags_ and expressions_, which run parallel; AddIndex and DeleteIndex keep them so. Leaves
 * are stored compressed, and pack_params_ with pack_max_rec_ carries the details from packing or
 * reading a leaf to StoreLeafEntries and RememberLeaf, so no other leaf may be packed or read in
 * between.
 */
#include "dbf/index/cdx_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <set>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/index/index_bytes.h"
#include "dbf/index/messages.h"

namespace xb {

using namespace index_bytes;

namespace {

static_assert(std::endian::native == std::endian::little, "leaf entries are read as host words");

constexpr int kNodeSize = 512;
constexpr int kHeaderSize = 1024;
// A leaf's 512 bytes less its 24-byte head; entries and key bytes share this room.
constexpr int kLeafFree = 488;
// An interior node's 512 bytes less its 12-byte head.
constexpr int kInteriorRoom = 500;

std::string Upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Bits needed to hold `v`: 0 gives 0, 10 gives 4, 0xFFFF gives 16.
int BitLength(std::uint64_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// How many of the last `length` bytes of `key` are `fill`. Eight at a time: a leaf is
// packed again on every change, and keys are mostly padding.
int TrailingFill(const std::uint8_t* key, int length, std::uint8_t fill) {
  // The multiplication repeats the fill byte in all eight positions: 0x20 becomes
  // 0x2020202020202020.
  const std::uint64_t pattern = 0x0101010101010101ull * fill;
  int trail = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (trail + 8 <= length) {
      std::uint64_t word = 0;
      std::memcpy(&word, key + length - trail - 8, 8);
      // Bytes equal to the fill become zero, so the leading zero bytes count the padding. For
      // "ANN" padded to 10 bytes the last eight are "N" and seven blanks: 57 leading zero bits,
      // divided by 8, give 7.
      const std::uint64_t differ = word ^ pattern;
      if (differ != 0)
        return trail + std::countl_zero(differ) / 8;  // the last byte is the word's highest
      trail += 8;
    }
  }
  // Compares the remaining bytes, fewer than eight, one at a time, since a whole word would start
  // before the key.
  while (trail < length && key[length - 1 - trail] == fill)
    ++trail;
  return trail;
}

// How many leading bytes, up to `limit`, `a` and `b` share.
int CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, int limit) {
  // Callers pass the key length less the trailing padding as `limit`, so padding is not counted
  // twice, once as shared prefix and once as fill.
  int same = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (same + 8 <= limit) {
      std::uint64_t wa = 0;
      std::uint64_t wb = 0;
      std::memcpy(&wa, a + same, 8);
      std::memcpy(&wb, b + same, 8);
      if (wa != wb)
        return same + std::countr_zero(wa ^ wb) / 8;  // the first byte is the word's lowest
      same += 8;
    }
  }
  while (same < limit && a[same] == b[same])
    ++same;
  return same;
}

// Text of a tag name key: surrounding blanks and zero bytes removed.
std::string KeyName(std::span<const std::uint8_t> key) {
  std::string s(key.begin(), key.end());
  // The explicit length 2 is needed: built from the bare literal, the string would end at the zero
  // byte and hold just the blank.
  const std::size_t b = s.find_first_not_of(std::string(" \0", 2));
  if (b == std::string::npos)
    return std::string();
  const std::size_t e = s.find_last_not_of(std::string(" \0", 2));
  return s.substr(b, e - b + 1);
}

}  // namespace

// A new file is created here, with its tags; an existing one is not read until Open.
TCDXFile::TCDXFile(TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
                   bool new_file, const TIndexFieldArray& fields)
    : TDBFTreeIndexFile(file_system, file_name, table, new_file, fields) {
  if (new_file)
    CreateNew(fields);
}

TCDXFile::~TCDXFile() = default;

// ---------------------------------------------------------------- tag fields

const TCDXIndexInfo& TCDXFile::Info(int tag_no) const {
  // Giving the directory a tag number lets the node code treat it as one more tree.
  if (tag_no == -1)
    return directory_;
  XB_ASSERT_MSG(tag_no >= 0 && tag_no < static_cast<int>(tags_.size()),
                Format("tag number %d out of range", tag_no));
  return tags_[tag_no];
}
// Casting const away is sound here because this overload runs on a non-const object.
TCDXIndexInfo& TCDXFile::Info(int tag_no) {
  return const_cast<TCDXIndexInfo&>(static_cast<const TCDXFile*>(this)->Info(tag_no));
}

// The byte that leaf packing cuts from key ends and reading puts back. Both sides must agree on
// it, so a tag's KeyType has to be set before its nodes are read or written.
char TCDXFile::FillByte(int tag_no) const {
  return (tag_no == -1 || Info(tag_no).KeyType == 'C') ? ' ' : '\0';
}

int TCDXFile::GetIndexCount() {
  return static_cast<int>(tags_.size());
}
std::string TCDXFile::GetIndexName(int tag_no) {
  return Info(tag_no).Name;
}
// Ignores letter case and returns the first match. The -1 for "not found" is also the directory's
// number, so test the result before passing it on.
int TCDXFile::GetIndexNo(const std::string& name) {
  for (int i = 0; i < static_cast<int>(tags_.size()); ++i) {
    if (Upper(tags_[i].Name) == Upper(name))
      return i;
  }
  return -1;
}
// Valid is set just for tags over a plain field, so a tag made of an expression reports false here
// even when it can be evaluated.
bool TCDXFile::GetIndexIsValid(int tag_no) {
  const TCDXIndexInfo& t = Info(tag_no);
  return t.Valid && t.KeyType != 'T' && t.Problem.empty() && !GetIndexIsStale(tag_no);
}
// Key order in the tree does not depend on the header's descending flag: TreeCompare ignores it.
// The flag itself is reported by GetIndexIsDescendingFlag.
bool TCDXFile::GetIndexIsDescending(int) {
  return false;
}
bool TCDXFile::GetIndexIsDescendingFlag(int tag_no) {
  return Info(tag_no).Descending;
}
// The directory counts as unique whatever its options say; for a tag, option bit 0x01 decides.
bool TCDXFile::GetIndexIsUnique(int tag_no) {
  return tag_no == -1 || (Info(tag_no).Options & 0x01) != 0;
}
char TCDXFile::GetIndexKeyType(int tag_no) {
  return tag_no == -1 ? 'C' : Info(tag_no).KeyType;
}
int TCDXFile::GetIndexKeyLength(int tag_no) {
  return Info(tag_no).KeyLength;
}
bool TCDXFile::GetIndexNullable(int tag_no) {
  return Info(tag_no).Nullable;
}
// The set both sorts the expressions and drops repeats when several tags share one; empty
// expressions are left out.
void TCDXFile::GetIndexFields(std::vector<std::string>& list) {
  std::set<std::string> sorted;
  for (const TCDXIndexInfo& t : tags_) {
    if (!t.KeyExpression.empty())
      sorted.insert(t.KeyExpression);
  }
  list.assign(sorted.begin(), sorted.end());
}
bool TCDXFile::GetIndexIsEvaluable(int tag_no) {
  return Info(tag_no).Problem.empty();
}
TIndexFilterKind TCDXFile::GetIndexFilterKind(int tag_no) {
  return Info(tag_no).FilterKind;
}
std::string TCDXFile::GetIndexKeyExpression(int tag_no) {
  return Info(tag_no).KeyExpression;
}
std::string TCDXFile::GetIndexFilterExpression(int tag_no) {
  return Info(tag_no).FilterExpression;
}
std::string TCDXFile::GetIndexNotEvaluableReason(int tag_no) {
  return Info(tag_no).Problem;
}

// ---------------------------------------------------------------- blocks

void TCDXFile::SeekBlock(int block_no) {
  // A block number is a byte offset into the file, not a count of nodes: the directory root of a
  // new file is block 1024.
  XB_ASSERT(stream_ != nullptr);
  XB_ASSERT_MSG(block_no >= 0, Format("CDX node offset %d", block_no));
  const std::uint64_t want = static_cast<std::uint64_t>(block_no);
  const std::uint64_t got = stream_->Seek(static_cast<std::int64_t>(want), SeekOrigin::kBegin);
  if (got != want) {
    throw EDatabaseError(Format(index_msg::kSeekError, static_cast<std::int64_t>(got),
                                static_cast<std::int64_t>(want)));
  }
}

void TCDXFile::ReadBlock(int block_no, TBytes& block) {
  SeekBlock(block_no);
  block.resize(kNodeSize);
  if (stream_->Read(block.data(), kNodeSize) != kNodeSize) {
    throw EDatabaseError(index_msg::kReadPageSize);
  }
}

// Writes one node at a byte offset. Header writes go through WriteAt instead and bypass the
// bookkeeping done here.
void TCDXFile::WriteBlock(int block_no, const TBytes& block) {
  ForgetWrittenBlock();
  // Marked unknown before the write, so a failed write cannot leave a remembered leaf that differs
  // from the file. TreeWriteNodeIfFits remembers the new contents once the write has succeeded.
  if (const auto found = leaves_.find(block_no); found != leaves_.end())
    found->second.known = false;
  XB_ASSERT(block.size() >= static_cast<std::size_t>(kNodeSize));
  SeekBlock(block_no);
  if (stream_->Write(block.data(), kNodeSize) != kNodeSize) {
    throw EDatabaseError(index_msg::kWritePageSize);
  }
}

// Uses the file size as it is; TreeNewBlock is the one that rounds it up to a node boundary.
void TCDXFile::AppendBlock(const TBytes& block) {
  WriteBlock(static_cast<int>(stream_->Size()), block);
}

// Zero can mean "the root" because offset 0 holds the file header and so is not a node.
std::int32_t TCDXFile::GetRootNodeBlockNo(int tag_no, std::int32_t block_no) {
  return block_no != 0 ? block_no : Info(tag_no).RootOffset;
}

// ---------------------------------------------------------------- node layout

bool TCDXFile::PackLeaf(int tag_no, const TIndexNode& node, TBytes* out) {
  // Packs a whole leaf: key bytes grow down from the block's end while entries grow up from byte
  // 24. With a null `out` it just measures. Either way it overwrites pack_params_ and
  // pack_max_rec_; after a false result they may be filled in part.
  const int kl = Info(tag_no).KeyLength;
  const std::uint8_t fill = static_cast<std::uint8_t>(FillByte(tag_no));
  const int n = static_cast<int>(node.Entries.size());
  std::vector<TCDXCompKeyParams>& params = pack_params_;
  params.assign(static_cast<std::size_t>(n), TCDXCompKeyParams{});
  pack_max_rec_ = 0;
  // Every key is a heap block of its own, scattered once a node has changed a while:
  // asking for them all first lets the loads overlap instead of waiting one by one.
  for (int i = 0; i < n; ++i)
    __builtin_prefetch(node.Entries[i].Key.data());
  int pos = kNodeSize;
  for (int i = 0; i < n; ++i) {
    const TIndexKey& key = node.Entries[i].Key;
    XB_ASSERT(static_cast<int>(key.size()) == kl);
    const int trail = TrailingFill(key.data(), kl, fill);
    // Only the bytes between shared prefix and padding are stored. With 10-byte keys, "ANNE" after
    // "ANN" shares 3 and has 6 of padding, so one byte is stored; a second "ANN" shares 3 and has
    // 7 of padding, so none is.
    const int dup =
        i > 0 ? CommonPrefix(node.Entries[i - 1].Key.data(), key.data(), kl - trail) : 0;
    const int stored = kl - dup - trail;
    // Stops before the copy once the key bytes alone exceed the room; the space for the entries is
    // checked in StoreLeafEntries.
    if (kNodeSize - (pos - stored) > kLeafFree)
      return false;
    pos -= stored;
    if (out != nullptr)
      std::memcpy(out->data() + pos, key.data() + dup, stored);
    params[i].RecNo = static_cast<std::uint32_t>(node.Entries[i].RecNo);
    params[i].Duplicate = static_cast<std::uint32_t>(dup);
    params[i].Trailing = static_cast<std::uint32_t>(trail);
    pack_max_rec_ = std::max(pack_max_rec_, params[i].RecNo);
  }
  return StoreLeafEntries(tag_no, kNodeSize - pos, out);
}

// Chooses the entry width, checks that entries and key bytes fit together, and writes the leaf
// head from byte 12 on and the entries. pack_params_ and pack_max_rec_ must already describe the
// node, and the caller places the key bytes itself. With a null `out` it only answers whether the
// leaf fits. `before` and `inserted_at` let it reuse the entries of the block as it was before one
// insert.
bool TCDXFile::StoreLeafEntries(int tag_no, int key_bytes, TBytes* out, const TBytes* before,
                                int inserted_at) {
  const int kl = Info(tag_no).KeyLength;
  const int count_bits = BitLength(static_cast<std::uint64_t>(kl));
  const std::uint32_t count_mask = (1u << count_bits) - 1;
  const std::vector<TCDXCompKeyParams>& params = pack_params_;
  const int n = static_cast<int>(params.size());
  // Record numbers get at least 16 bits, so small ones do not make the entry narrower.
  const int rec_bits_needed =
      std::min(32, BitLength(std::max<std::uint32_t>(pack_max_rec_, 0xFFFF)));
  // Entries take whole bytes and the record number gets the spare bits. A 10-byte key needs 4 bits
  // per count: record numbers up to 65535 give 24 bits, or 3 bytes; record 70000 needs 17 bits, 25
  // in all, so 4 bytes with 24 bits for the record number.
  const int bytes_per_entry = (rec_bits_needed + 2 * count_bits + 7) / 8;
  const int rec_bits = bytes_per_entry * 8 - 2 * count_bits;
  // Five entries of 3 bytes with 20 key bytes leave 488 - 20 - 15 = 453 bytes free.
  const int free = kLeafFree - key_bytes - n * bytes_per_entry;
  if (bytes_per_entry > 8 || key_bytes > kLeafFree || free < 0)
    return false;
  if (out == nullptr)
    return true;
  std::uint8_t* p = out->data();
  const std::uint64_t rec_mask = rec_bits >= 64 ? ~0ull : ((1ull << rec_bits) - 1);
  StoreLE16(p + 12, static_cast<std::uint32_t>(free));
  // rec_bits can exceed 32: a 20-byte key needs 5 bits per count, so with 32-bit record numbers an
  // entry takes 6 bytes and leaves 38. The field then holds 32 ones, which still covers every
  // RecNo.
  StoreLE32(p + 14, static_cast<std::uint32_t>(rec_mask));
  p[18] = static_cast<std::uint8_t>(count_mask);
  p[19] = static_cast<std::uint8_t>(count_mask);
  p[20] = static_cast<std::uint8_t>(rec_bits);
  p[21] = static_cast<std::uint8_t>(count_bits);
  p[22] = static_cast<std::uint8_t>(count_bits);
  p[23] = static_cast<std::uint8_t>(bytes_per_entry);
  // With the same entry layout as the block before the insert, the other entries' bits
  // are that block's, moved past the new entry; only it and the one after it change.
  const bool moved = before != nullptr && std::memcmp(p + 14, before->data() + 14, 10) == 0;
  // Bytes 14 to 23 hold the masks, bit counts and entry size. If the new record number needs a
  // wider entry they differ, and all entries are written afresh.
  if (moved) {
    const std::uint8_t* old = before->data() + 24;
    std::memcpy(p + 24, old, static_cast<std::size_t>(inserted_at * bytes_per_entry));
    // Inserting at 1 into four entries gives n = 5: entry 0 is copied in place, old entries 2 and
    // 3 move to 3 and 4, and new entries 1 and 2 are left for store().
    if (inserted_at + 2 < n) {
      std::memcpy(p + 24 + (inserted_at + 2) * bytes_per_entry,
                  old + (inserted_at + 1) * bytes_per_entry,
                  static_cast<std::size_t>((n - inserted_at - 2) * bytes_per_entry));
    }
  }
  const auto store = [&](int i) {
    const std::uint64_t v =
        (params[i].RecNo & rec_mask) |
        (static_cast<std::uint64_t>(params[i].Duplicate & count_mask) << rec_bits) |
        (static_cast<std::uint64_t>(params[i].Trailing & count_mask) << (rec_bits + count_bits));
    std::uint8_t* e = p + 24 + i * bytes_per_entry;
    // The bound keeps a whole-word write inside the entry area, off the key bytes already in the
    // block. After a move the later entries are in place too, so a word would destroy them and
    // bytes are written singly.
    if (!moved && i * bytes_per_entry + 8 <= n * bytes_per_entry) {
      // A whole word: the bytes past the entry are later entries', written next.
      std::memcpy(e, &v, 8);
    } else {
      for (int b = 0; b < bytes_per_entry; ++b)
        e[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  };
  if (moved) {
    store(inserted_at);
    if (inserted_at + 1 < n)
      store(inserted_at + 1);
    return true;
  }
  for (int i = 0; i < n; ++i)
    store(i);
  return true;
}

// Packs a leaf that differs from its remembered block by one new entry at `at`, already present in
// `node`. Returns 1 when packed, 0 when the leaf does not fit, and -1 when the remembered state
// cannot be used and the caller must pack from the keys. `out` is untouched unless the result is
// 1.
int TCDXFile::PackLeafInserted(int tag_no, const TIndexNode& node, int at, TBytes& out) {
  const auto found = leaves_.find(node.BlockNo);
  const int n = static_cast<int>(node.Entries.size());
  // The remembered block must hold exactly one entry fewer than the node, or it is not the state
  // before this insert.
  if (found == leaves_.end() || !found->second.known ||
      static_cast<int>(found->second.params.size()) != n - 1 || at < 0 || at >= n) {
    return -1;
  }
  const TLeafState& old = found->second;
  // The other entries must be the block's, in its order: their record numbers tell without
  // touching their keys.
  for (int i = 0; i < at; ++i) {
    if (old.params[static_cast<std::size_t>(i)].RecNo !=
        static_cast<std::uint32_t>(node.Entries[static_cast<std::size_t>(i)].RecNo))
      return -1;
  }
  for (int i = at + 1; i < n; ++i) {
    if (old.params[static_cast<std::size_t>(i - 1)].RecNo !=
        static_cast<std::uint32_t>(node.Entries[static_cast<std::size_t>(i)].RecNo))
      return -1;
  }
  const int kl = Info(tag_no).KeyLength;
  const std::uint8_t fill = static_cast<std::uint8_t>(FillByte(tag_no));
  std::vector<TCDXCompKeyParams>& params = pack_params_;
  params.resize(static_cast<std::size_t>(n));
  // Opens a gap at `at`: the old details before it keep their places and the others move up by
  // one.
  std::copy(old.params.begin(), old.params.begin() + at, params.begin());
  std::copy(old.params.begin() + at, old.params.end(), params.begin() + at + 1);
  auto stored = [kl](const TCDXCompKeyParams& e) {
    return kl - static_cast<int>(e.Duplicate) - static_cast<int>(e.Trailing);
  };
  // The key bytes lie from the block's end down, entry after entry: those of the entries
  // before `at` stay where they are, the new key's and the next entry's (whose shared
  // prefix is now with the new key) follow, then the rest, moved down as a whole.
  int before = 0;
  for (int i = 0; i < at; ++i)
    before += stored(params[static_cast<std::size_t>(i)]);
  const TIndexKey& key = node.Entries[at].Key;
  XB_ASSERT(static_cast<int>(key.size()) == kl);
  const int trail = TrailingFill(key.data(), kl, fill);
  const int dup =
      at > 0 ? CommonPrefix(node.Entries[at - 1].Key.data(), key.data(), kl - trail) : 0;
  TCDXCompKeyParams& added = params[static_cast<std::size_t>(at)];
  added.RecNo = static_cast<std::uint32_t>(node.Entries[at].RecNo);
  // An insert can only raise the largest record number, so the old maximum saves a scan.
  pack_max_rec_ = std::max(old.max_rec, added.RecNo);
  added.Duplicate = static_cast<std::uint32_t>(dup);
  added.Trailing = static_cast<std::uint32_t>(trail);
  int next_old = 0;
  int next_new = 0;
  if (at + 1 < n) {
    TCDXCompKeyParams& next = params[static_cast<std::size_t>(at + 1)];
    // The old size is needed below to skip this key's bytes in the old block, so it is taken
    // before Duplicate changes. Trailing depends on the key alone and stays. If "ANN" goes in
    // between "AB" and "ANNE", the latter's shared prefix grows from 1 to 3 and its stored bytes
    // drop from 3 to 1.
    next_old = stored(next);
    next.Duplicate = static_cast<std::uint32_t>(CommonPrefix(
        key.data(), node.Entries[at + 1].Key.data(), kl - static_cast<int>(next.Trailing)));
    next_new = stored(next);
  }
  int after = 0;
  for (int i = at + 2; i < n; ++i)
    after += stored(params[static_cast<std::size_t>(i)]);
  const int key_bytes = before + stored(added) + next_new + after;
  // Room is checked before any copying; without that, the copies could run down into the entries
  // or out of the block.
  if (!StoreLeafEntries(tag_no, key_bytes, nullptr))
    return 0;
  const std::uint8_t* from = old.block.data();
  std::uint8_t* to = out.data();
  std::memcpy(to + kNodeSize - before, from + kNodeSize - before, before);
  int pos = kNodeSize - before - stored(added);
  std::memcpy(to + pos, key.data() + dup, stored(added));
  if (at + 1 < n) {
    pos -= next_new;
    std::memcpy(to + pos, node.Entries[at + 1].Key.data() + params[at + 1].Duplicate, next_new);
  }
  // The remaining keys keep their bytes, because each one's predecessor is unchanged; only their
  // position shifts. Source and target are separate buffers, so the ranges cannot overlap.
  std::memcpy(to + pos - after, from + kNodeSize - before - next_old - after, after);
  // The result needs no test: the same sizes passed the check above.
  StoreLeafEntries(tag_no, key_bytes, &out, &old.block, at);
  return 1;
}

// Keeps a leaf's bytes and entry details for PackLeafInserted. pack_params_ and pack_max_rec_ must
// still describe this very block, so call it straight after packing or reading the leaf.
void TCDXFile::RememberLeaf(std::int32_t block_no, const TBytes& block) {
  // Bounded like a cache: past it, leaves are packed from their keys again.
  if (leaves_.size() >= 8192 && leaves_.count(block_no) == 0)
    leaves_.clear();
  TLeafState& state = leaves_[block_no];
  state.block.assign(block.begin(), block.begin() + kNodeSize);
  state.params = pack_params_;
  state.max_rec = pack_max_rec_;
  state.known = true;
}

// A leaf has to be packed on trial, which overwrites pack_params_. An interior entry has a fixed
// size: with 10-byte keys it takes 18 bytes, so 27 fit (486) and 28 do not (504).
bool TCDXFile::TreeNodeFits(int tag_no, const TIndexNode& node) {
  if (node.Leaf)
    return PackLeaf(tag_no, node, nullptr);
  return static_cast<int>(node.Entries.size()) * (Info(tag_no).KeyLength + 8) <= kInteriorRoom;
}

// For callers that have no other course when the node is too big: it raises where
// TreeWriteNodeIfFits returns false.
void TCDXFile::TreeWriteNode(int tag_no, const TIndexNode& node) {
  if (!TreeWriteNodeIfFits(tag_no, node))
    throw EDatabaseError(index_msg::kErrorCompressingNode);
}

// Builds the block in memory and writes it only if everything fits; on false the file is
// unchanged, as is the remembered leaf.
bool TCDXFile::TreeWriteNodeIfFits(int tag_no, const TIndexNode& node) {
  TBytes& block = write_block_;
  block.assign(kNodeSize, 0);
  const int attributes = (node.Root ? 1 : 0) | (node.Leaf ? 2 : 0);
  StoreLE16(block.data(), static_cast<std::uint32_t>(attributes));
  StoreLE16(block.data() + 2, static_cast<std::uint32_t>(node.Entries.size()));
  StoreLE32(block.data() + 4, static_cast<std::uint32_t>(node.Left));
  StoreLE32(block.data() + 8, static_cast<std::uint32_t>(node.Right));
  if (node.Leaf) {
    // A result of 0 is final, since packing from the keys would need the same room. On -1 the
    // block body is still zeroed, so PackLeaf can start on it directly.
    const int inserted =
        InsertedAt() >= 0 ? PackLeafInserted(tag_no, node, InsertedAt(), block) : -1;
    if (inserted == 0 || (inserted < 0 && !PackLeaf(tag_no, node, &block)))
      return false;
  } else {
    const int kl = Info(tag_no).KeyLength;
    if (!TreeNodeFits(tag_no, node))
      return false;
    for (std::size_t i = 0; i < node.Entries.size(); ++i) {
      const TIndexNodeEntry& e = node.Entries[i];
      XB_ASSERT(static_cast<int>(e.Key.size()) == kl);
      std::uint8_t* p = block.data() + 12 + i * (kl + 8);
      std::memcpy(p, e.Key.data(), kl);
      // Interior record numbers and child offsets are big-endian, unlike the node head and the
      // leaf entries, which are little-endian.
      StoreBE32(p + kl, static_cast<std::uint32_t>(e.RecNo));
      StoreBE32(p + kl + 4, static_cast<std::uint32_t>(e.Child));
    }
  }
  WriteBlock(node.BlockNo, block);
  // Has to follow WriteBlock, which marks the remembered leaf unknown. The packing details are
  // still those of this node.
  if (node.Leaf)
    RememberLeaf(node.BlockNo, block);
  return true;
}

// Decodes a node into full-length keys. For a leaf it also refills pack_params_ and remembers the
// block, so that a later insert into it can take the short way through PackLeafInserted.
void TCDXFile::TreeReadNode(int tag_no, std::int32_t block_no, TIndexNode& node) {
  TBytes& block = read_block_;
  ReadBlock(block_no, block);
  const int kl = Info(tag_no).KeyLength;
  const std::uint8_t* p = block.data();
  const int attributes = LoadLE16(p);
  const int count = LoadLE16(p + 2);
  node.BlockNo = block_no;
  node.Root = (attributes & 1) != 0;
  node.Leaf = (attributes & 2) != 0;
  node.Left = static_cast<std::int32_t>(LoadLE32(p + 4));
  node.Right = static_cast<std::int32_t>(LoadLE32(p + 8));
  node.Extra = 0;
  node.Entries.resize(count);
  if (!node.Leaf) {
    // The count comes from the file, so it is checked before the loop reads that many entries from
    // a 512-byte buffer.
    XB_ASSERT_MSG(12 + count * (kl + 8) <= kNodeSize,
                  Format("CDX node %d holds %d entries", block_no, count));
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* e = p + 12 + i * (kl + 8);
      TIndexNodeEntry& out = node.Entries[i];
      out.HasKey = true;
      out.Key.assign(e, e + kl);
      out.RecNo = static_cast<std::int32_t>(LoadBE32(e + kl));
      out.Child = static_cast<std::int32_t>(LoadBE32(e + kl + 4));
    }
    return;
  }
  // Masks and widths are taken from the block rather than worked out from the key length, so
  // leaves packed with different entry widths all read correctly.
  const std::uint32_t rec_mask = LoadLE32(p + 14);
  const std::uint32_t dup_mask = p[18];
  const std::uint32_t trail_mask = p[19];
  const int rec_bits = p[20];
  const int dup_bits = p[21];
  const int bytes_per_entry = p[23];
  XB_ASSERT_MSG(count == 0 || (bytes_per_entry >= 1 && bytes_per_entry <= 8 &&
                               24 + count * bytes_per_entry <= kNodeSize),
                Format("CDX leaf %d: %d entries of %d bytes", block_no, count, bytes_per_entry));
  // The bit counts come from the file: beyond the entry they would shift past 64 bits.
  XB_ASSERT_MSG(count == 0 || rec_bits + dup_bits < 8 * bytes_per_entry,
                Format("CDX leaf %d: %d record and %d duplicate bits in %d-byte entries", block_no,
                       rec_bits, dup_bits, bytes_per_entry));
  const std::uint8_t fill = static_cast<std::uint8_t>(FillByte(tag_no));
  const int info_end = 24 + count * bytes_per_entry;
  pack_params_.resize(static_cast<std::size_t>(count));
  pack_max_rec_ = 0;
  int pos = kNodeSize;
  // A word load also picks up bytes of the entries that follow; this mask removes them. The 8-byte
  // case is separate because a shift by 64 is undefined.
  const std::uint64_t info_mask =
      bytes_per_entry >= 8 ? ~0ull : ((1ull << (8 * bytes_per_entry)) - 1);
  for (int i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    const int at = 24 + i * bytes_per_entry;
    // Near the end of the node a word load would run past the buffer, so the entry is put together
    // byte by byte.
    if (at + 8 <= kNodeSize) {
      std::memcpy(&v, p + at, 8);  // little-endian host, as every supported platform
      v &= info_mask;
    } else {
      for (int b = 0; b < bytes_per_entry; ++b)
        v |= static_cast<std::uint64_t>(p[at + b]) << (8 * b);
    }
    const int dup = static_cast<int>((v >> rec_bits) & dup_mask);
    const int trail = static_cast<int>((v >> (rec_bits + dup_bits)) & trail_mask);
    XB_ASSERT_MSG(!(i == 0 && dup > 0), "duplicate count without a previous key");
    XB_ASSERT_MSG(dup + trail <= kl,
                  Format("CDX leaf %d: entry %d does not fit its key", block_no, i));
    const int stored = kl - dup - trail;
    // Keys lie in reverse: if the first stores 3 bytes they are at 509 to 511, and a second that
    // stores one byte has it at 508.
    pos -= stored;
    XB_ASSERT_MSG(pos >= info_end, Format("CDX leaf %d: keys overlap entries", block_no));
    TIndexNodeEntry& out = node.Entries[i];
    out.HasKey = true;
    out.Key.resize(kl);
    std::uint8_t* k = out.Key.data();
    // The shared bytes come from the previous key in its rebuilt form, so entries must be decoded
    // in order from the first.
    if (dup > 0)
      std::memcpy(k, node.Entries[i - 1].Key.data(), dup);
    std::memcpy(k + dup, p + pos, stored);
    if (trail > 0)
      std::memset(k + dup + stored, fill, trail);
    out.RecNo = static_cast<std::int32_t>(v & rec_mask);
    out.Child = 0;
    pack_params_[static_cast<std::size_t>(i)] = {static_cast<std::uint32_t>(out.RecNo),
                                                 static_cast<std::uint32_t>(dup),
                                                 static_cast<std::uint32_t>(trail)};
    pack_max_rec_ = std::max(pack_max_rec_, static_cast<std::uint32_t>(out.RecNo));
  }
  RememberLeaf(block_no, block);
}

// Expands a node into a flat run of entries: full key, big-endian record number, four more bytes.
// That is the form CompressCdxNode takes. It works on the given block alone and leaves
// pack_params_ and the remembered leaves untouched.
TBytes TCDXFile::ExtractCdxNode(const TBytes& block, int tag_no) {
  XB_ASSERT(block.size() >= static_cast<std::size_t>(kNodeSize));
  const int kl = Info(tag_no).KeyLength;
  const std::uint8_t* p = block.data();
  TBytes out;
  if ((LoadLE16(p) & 2) == 0) {
    const int count = LoadLE16(p + 2);
    // Interior entries are stored in this form already; the copy is capped at the 500 bytes after
    // the head.
    out.assign(p + 12, p + 12 + std::min(count * (kl + 8), kInteriorRoom));
    return out;
  }
  const int count = LoadLE16(p + 2);
  const std::uint32_t rec_mask = LoadLE32(p + 14);
  const int rec_bits = p[20], dup_bits = p[21], bpe = p[23];
  const std::uint8_t fill = static_cast<std::uint8_t>(FillByte(tag_no));
  TBytes prev(kl, 0);
  int pos = kNodeSize;
  for (int i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    for (int b = 0; b < bpe; ++b)
      v |= static_cast<std::uint64_t>(p[24 + i * bpe + b]) << (8 * b);
    const int dup = static_cast<int>((v >> rec_bits) & p[18]);
    const int trail = static_cast<int>((v >> (rec_bits + dup_bits)) & p[19]);
    XB_ASSERT(dup + trail <= kl);
    const int stored = kl - dup - trail;
    pos -= stored;
    XB_ASSERT(pos >= 24 + count * bpe);
    TBytes key(kl, fill);
    std::memcpy(key.data(), prev.data(), dup);
    std::memcpy(key.data() + dup, p + pos, stored);
    out.insert(out.end(), key.begin(), key.end());
    // The record number fills the first four bytes; the last four, where an interior entry has its
    // child offset, stay zero for a leaf.
    std::uint8_t rec[8] = {};
    StoreBE32(rec, static_cast<std::uint32_t>(v & rec_mask));
    out.insert(out.end(), rec, rec + 8);
    prev = key;
  }
  return out;
}

// The reverse of ExtractCdxNode: builds a node block in `node` from flat entries, without writing
// to the file. Returns false when they do not fit. Leaves go through PackLeaf and so overwrite
// pack_params_.
bool TCDXFile::CompressCdxNode(int tag_no, int attributes, std::int32_t left, std::int32_t right,
                               const TBytes& entries, TBytes& node) {
  const int kl = Info(tag_no).KeyLength;
  const int entry_len = kl + 8;
  TIndexNode n;
  n.Root = (attributes & 1) != 0;
  n.Leaf = (attributes & 2) != 0;
  n.Left = left;
  n.Right = right;
  // Steps by whole entries of key length plus 8; a shorter remainder at the end is not counted.
  for (std::size_t at = 0; at + entry_len <= entries.size(); at += entry_len) {
    TIndexNodeEntry e;
    e.Key.assign(entries.data() + at, entries.data() + at + kl);
    e.RecNo = static_cast<std::int32_t>(LoadBE32(entries.data() + at + kl));
    e.Child = static_cast<std::int32_t>(LoadBE32(entries.data() + at + kl + 4));
    n.Entries.push_back(std::move(e));
  }
  node.assign(kNodeSize, 0);
  StoreLE16(node.data(), static_cast<std::uint32_t>(attributes));
  StoreLE16(node.data() + 2, static_cast<std::uint32_t>(n.Entries.size()));
  StoreLE32(node.data() + 4, static_cast<std::uint32_t>(left));
  StoreLE32(node.data() + 8, static_cast<std::uint32_t>(right));
  if (n.Leaf)
    return PackLeaf(tag_no, n, &node);
  if (static_cast<int>(entries.size()) > kInteriorRoom)
    return false;
  std::memcpy(node.data() + 12, entries.data(), entries.size());
  return true;
}

// Takes the new node from the end of the file, rounded up to a node boundary: size 1100 gives
// offset 1536. Writing zeros at once grows the file, so the next call gets a different offset. The
// tag number is not needed because all trees share the file.
std::int32_t TCDXFile::TreeNewBlock(int) {
  std::uint64_t size = stream_->Size();
  size = (size + kNodeSize - 1) / kNodeSize * kNodeSize;
  WriteBlock(static_cast<int>(size), TBytes(kNodeSize, 0));
  return static_cast<std::int32_t>(size);
}
std::int32_t TCDXFile::TreeRoot(int tag_no) {
  return Info(tag_no).RootOffset;
}
void TCDXFile::TreeSetRoot(int tag_no, std::int32_t block_no) {
  Info(tag_no).RootOffset = block_no;
}
int TCDXFile::TreeKeyLength(int tag_no) {
  return Info(tag_no).KeyLength;
}
bool TCDXFile::TreeUnique(int tag_no) {
  return GetIndexIsUnique(tag_no);
}
int TCDXFile::TreeCompare(int tag_no, const std::uint8_t* key1, const std::uint8_t* key2) {
  // Called for every key a search, insert or sort looks at: no virtual calls.
  const TCDXIndexInfo& t = Info(tag_no);
  return TCDXFile::Compare(key1, key2, tag_no == -1 ? 'C' : t.KeyType, t.KeyLength);
}

// The key type letter selects the comparison. An unknown letter raises instead of falling back to
// some order, since searching in a different order than keys were inserted in would miss them.
int TCDXFile::Compare(const std::uint8_t* key1, const std::uint8_t* key2, char key_type,
                      int key_len) {
  switch (key_type) {
    case 'C':
    case 'V':
      return CompareChars(key1, key2, key_len);
    case 'B':
    case 'D':
    case 'F':
    case 'I':
    case 'L':
    case 'N':
    case 'T':
    case 'Y':
    case 'Q':  // varbinary keys hold zero bytes that are data
      return CompareBytes(key1, key2, key_len);
    default:
      throw EDatabaseError(Format(index_msg::kUnknownKeyType, key_type));
  }
}

// ---------------------------------------------------------------- open and close

void TCDXFile::ReadTagHeader(std::int32_t offset, TBytes& header) {
  header.assign(kHeaderSize, 0);
  // The offset comes from a directory entry; a negative one is refused before the cast would turn
  // it into a huge position.
  if (offset < 0 || stream_->ReadAt(static_cast<std::uint64_t>(offset), header.data(),
                                    kHeaderSize) != kHeaderSize) {
    throw EDatabaseError(index_msg::kCDXNode);
  }
}

// Reads one tag's header and appends the tag to tags_ and its parsed expression to expressions_,
// so both have the same index.
void TCDXFile::LoadTag(const std::string& name, std::int32_t header_offset) {
  TBytes h;
  ReadTagHeader(header_offset, h);
  TCDXIndexInfo t;
  t.Name = name;
  t.HeaderOffset = header_offset;
  t.RootOffset = static_cast<std::int32_t>(LoadLE32(h.data()));
  t.KeyLength = LoadLE16(h.data() + 12);
  t.EntryLength = t.KeyLength + 8;
  t.Options = h[14];
  t.Descending = LoadLE16(h.data() + 502) != 0;
  XB_ASSERT_MSG(t.KeyLength >= 1 && t.KeyLength <= 240,
                Format("CDX tag %s: key length %d", name, t.KeyLength));
  // The expression pool: each text at its offset, its length (with the zero) in a word.
  auto pool_text = [&](int offset_word, int length_word) {
    const int off = LoadLE16(h.data() + offset_word);
    const int len = LoadLE16(h.data() + length_word);
    // The length word counts the closing zero, so 1 already means an empty text. A key text "name"
    // at offset 0 has length word 5, and 4 characters are read.
    if (len <= 1 || off >= 512)
      return std::string();
    // Offsets count from byte 512 of the header, and the second limit keeps a wrong length from
    // reading past its 1024 bytes.
    return LoadZString(h.data() + 512 + off, std::min(len - 1, 512 - off));
  };
  t.KeyExpression = pool_text(508, 510);
  t.FilterExpression = pool_text(504, 506);
  t.FilterKind = FilterKindOf(t.FilterExpression);
  std::string unreadable;
  TDBFExpressionValue e = ParseStoredExpression(t.KeyExpression, unreadable);
  // Keys carry the null marker byte when option bit 0x02 says so, whatever the field's
  // nullable flag (real primary-key tags over nullable fields have plain keys).
  t.Nullable = (t.Options & 0x02) != 0;
  char key_type = 0;
  // An empty result makes the tag count as evaluable. key_type goes in as 0, and if it comes back
  // as 0 the type has to be chosen below.
  t.Problem = CompileTag(e, t.KeyExpression, t.FilterExpression, key_type, t.KeyLength,
                         /*cdx=*/true, t.Nullable);
  if (key_type == 0) {
    // Not evaluable: the key bytes are text unless the expression is a numeric function.
    const bool numeric = e.Complete && e.FieldNo >= 0 &&
                         (e.Kind == ekAbs || e.Kind == ekInt || e.Kind == ekFloor ||
                          e.Kind == ekRound || e.Kind == ekVal) &&
                         table_->GetIndexOwnerFieldType(e.FieldNo) != 'C';
    key_type = numeric ? 'N' : 'C';
  }
  t.KeyType = key_type;
  // True just for a key that is a plain field; GetIndexIsValid builds on this.
  t.Valid = e.Key != nullptr && e.Key->PlainField() >= 0;
  tags_.push_back(std::move(t));
  expressions_.push_back(e);
}

// Fills directory_ before walking the tree, because reading a node looks up the key length and
// fill byte under tag number -1. Tags from an earlier opening are dropped first, since LoadTag
// appends.
void TCDXFile::Open() {
  ForgetNodes();
  OpenStream();
  tags_.clear();
  expressions_.clear();
  header_.assign(kHeaderSize, 0);
  if (stream_->ReadAt(0, header_.data(), kHeaderSize) != kHeaderSize) {
    throw EDatabaseError(index_msg::kCDXOpen);
  }
  directory_ = TCDXIndexInfo();
  directory_.Name = "";
  directory_.KeyType = 'C';
  directory_.RootOffset = static_cast<std::int32_t>(LoadLE32(header_.data()));
  directory_.KeyLength = LoadLE16(header_.data() + 12);
  directory_.EntryLength = directory_.KeyLength + 8;
  directory_.Options = header_[14];
  directory_.Valid = true;
  XB_ASSERT_MSG(directory_.KeyLength >= 1 && directory_.KeyLength <= 240,
                Format("CDX directory key length %d", directory_.KeyLength));
  // The whole directory, however many nodes it spans.
  std::vector<TIndexNodeEntry> entries;
  TreeWalk(-1, entries);
  // In a directory entry the record number is the file offset of the tag's header.
  for (const TIndexNodeEntry& e : entries)
    LoadTag(KeyName(e.Key), e.RecNo);
}

void TCDXFile::Close() {
  tags_.clear();
  TDBFIndexFile::Close();
}

// ---------------------------------------------------------------- creating and dropping tags

void TCDXFile::WriteEmptyRoot(int tag_no, std::int32_t offset) {
  // An empty tree is a single node that is both root and leaf, with no entries. The tag must
  // already be in tags_ (or directory_ be filled), since packing looks up its key length.
  TIndexNode root;
  root.BlockNo = offset;
  root.Leaf = true;
  root.Root = true;
  TreeWriteNode(tag_no, root);
}

std::string TCDXFile::PaddedName(const std::string& name) const {
  // Cuts or blank-pads the name to the directory's key length: with length 10, "NAME" gets six
  // blanks. The tree code takes the key as a bare pointer, so it must have the full length.
  std::string key = name.substr(0, directory_.KeyLength);
  key.resize(directory_.KeyLength, ' ');
  return key;
}

// Writes the file header at 0 and an empty directory root at 1024, then adds a tag for each given
// field.
void TCDXFile::CreateNew(const TIndexFieldArray& fields) {
  ForgetNodes();
  CreateStream();
  tags_.clear();
  expressions_.clear();
  header_.assign(kHeaderSize, 0);
  // Open reads these back: the directory's root offset at byte 0, its key length at 12 and its
  // options at 14.
  StoreLE32(header_.data(), 1024);
  StoreLE16(header_.data() + 12, 10);
  header_[14] = 0xE0;
  header_[15] = 1;
  // The words at 506 and 510 are text lengths that include the closing zero, so 1 marks both texts
  // as empty.
  StoreLE16(header_.data() + 504, 1);
  StoreLE16(header_.data() + 506, 1);
  StoreLE16(header_.data() + 510, 1);
  // Remembered leaves belong to the file's former contents, and a match by offset could splice old
  // bytes into a new leaf.
  leaves_.clear();
  if (stream_->WriteAt(0, header_.data(), kHeaderSize) != kHeaderSize) {
    throw EDatabaseError(index_msg::kWriteCDXHeader);
  }
  // Sets the same values Open would read from the header just written. WriteEmptyRoot(-1, ...)
  // depends on them.
  directory_ = TCDXIndexInfo();
  directory_.KeyType = 'C';
  directory_.RootOffset = 1024;
  directory_.KeyLength = 10;
  directory_.EntryLength = 18;
  directory_.Options = 0xE0;
  directory_.Valid = true;
  WriteEmptyRoot(-1, 1024);
  for (const TIndexFieldValue& f : fields) {
    AddIndex(f.FieldNo, f.TagName,
             table_ != nullptr ? table_->GetIndexOwnerFieldName(f.FieldNo) : "");
  }
}

// Appends a tag: header, then an empty root right behind it, then the directory entry. The entry
// comes last so that the directory does not point to a header or root not yet written. An empty
// tag name takes the field's name, and an empty expression means the field itself.
void TCDXFile::AddIndex(int field_no, const std::string& tag_name, const std::string& expression) {
  ForgetNodes();
  XB_ASSERT(table_ != nullptr && stream_ != nullptr);
  const std::string field_name = table_->GetIndexOwnerFieldName(field_no);
  std::string name = Upper(tag_name.empty() ? field_name : tag_name);
  // Shortened before the duplicate check, because the directory stores no more than this: two
  // names that agree in the first 10 characters would otherwise get the same key.
  if (static_cast<int>(name.size()) > directory_.KeyLength)
    name.resize(directory_.KeyLength);
  if (GetIndexNameExists(name))
    throw EDatabaseError(Format(index_msg::kIndexAlreadyExists, tag_name));
  const std::string text = expression.empty() ? field_name : expression;
  TDBFExpressionValue e = ParseExpression(text);
  const char field_type = table_->GetIndexOwnerFieldType(field_no);
  const char key_type = CDXKeyType(field_type);
  if (key_type == 0)
    throw EDatabaseError(Format(index_msg::kUnknownIndexType, field_type));
  bool nullable = table_->GetIndexOwnerFieldNullable(field_no);
  int key_len = (key_type == 'N' || key_type == 'F') ? 8 : KeyLengthOfType(key_type);
  // A length of 0 means the type has no fixed size, so the key is as long as the field.
  if (key_len == 0)
    key_len = table_->GetIndexOwnerFieldLength(field_no);
  char expression_type = key_type;
  try {
    // A tag made of an expression takes the type and length of the value it gives.
    const auto k = TKeyExpression::Parse(text, *table_, TKeyCaseMap());
    if (k->PlainField() < 0) {
      expression_type = k->ResultType();
      // Character results use their own length, logical ones 1 byte, the rest 8. Such keys carry
      // no null marker, so nullable is cleared as well.
      key_len = expression_type == 'C' ? k->ResultLength() : expression_type == 'L' ? 1 : 8;
      nullable = false;
    }
  } catch (const Exception&) {
    // Not evaluable: the tag is made as for its field and refuses changes (CompileTag).
  }
  // Room for the marker byte: a nullable 10-byte field gets 11-byte keys.
  if (nullable)
    ++key_len;

  std::uint64_t size = stream_->Size();
  // Rounds up to a node boundary. In a new file the directory root ends at 1536, so the first
  // tag's header goes there, its root follows at 2560, and the next tag starts at 3072.
  size = (size + kNodeSize - 1) / kNodeSize * kNodeSize;
  const std::int32_t header_offset = static_cast<std::int32_t>(size);
  // The cap of 510 leaves room in the 512-byte text area for this text's closing zero and for the
  // zero of the empty filter text after it.
  const std::string lowered = Lower(text).substr(0, 510);
  TBytes h(kHeaderSize, 0);
  StoreLE32(h.data(), static_cast<std::uint32_t>(header_offset + kHeaderSize));
  StoreLE16(h.data() + 12, static_cast<std::uint32_t>(key_len));
  h[14] = nullable ? 0x62 : 0x60;  // 0x02: keys carry the null marker byte
  h[15] = 1;
  const std::uint32_t len1 = static_cast<std::uint32_t>(lowered.size() + 1);
  StoreLE16(h.data() + 504, len1);  // the FOR text's offset: an empty text after the key's zero
  StoreLE16(h.data() + 506, 1);
  StoreLE16(h.data() + 508, 0);
  StoreLE16(h.data() + 510, len1);
  std::memcpy(h.data() + 512, lowered.data(), lowered.size());
  leaves_.clear();
  if (stream_->WriteAt(size, h.data(), kHeaderSize) != kHeaderSize) {
    throw EDatabaseError(index_msg::kWriteCDXHeader);
  }
  TCDXIndexInfo t;
  t.Name = name;
  t.KeyExpression = lowered;
  t.KeyType = expression_type;
  t.RootOffset = header_offset + kHeaderSize;
  t.HeaderOffset = header_offset;
  t.KeyLength = key_len;
  t.EntryLength = key_len + 8;
  t.Options = h[14];
  t.Nullable = nullable;
  t.FilterKind = ifkNone;
  // CompileTag gets a copy, so the type already stored in the tag stays as chosen above.
  char compiled_type = expression_type;
  t.Problem = CompileTag(e, text, "", compiled_type, key_len, /*cdx=*/true, nullable);
  t.Valid = e.Key != nullptr && e.Key->PlainField() >= 0;
  tags_.push_back(std::move(t));
  expressions_.push_back(e);
  // Runs after the tag is in tags_, because writing the node looks it up by number.
  WriteEmptyRoot(static_cast<int>(tags_.size()) - 1, header_offset + kHeaderSize);
  const std::string key = PaddedName(name);
  // The header's offset goes in as the record number; LoadTag gets it back from there on the next
  // Open.
  TreeAdd(-1, header_offset, reinterpret_cast<const std::uint8_t*>(key.data()));
}

// Removes the directory entry and the tag in memory; the tag's header and nodes keep their space
// in the file. Tags after it move down by one, so tag numbers held elsewhere no longer match.
void TCDXFile::DeleteIndex(const std::string& tag_name) {
  ForgetNodes();
  std::string name = Upper(tag_name);
  if (static_cast<int>(name.size()) > directory_.KeyLength)
    name.resize(directory_.KeyLength);
  const int tag_no = GetIndexNo(name);
  if (tag_no < 0 || !GetIndexNameExists(tags_[tag_no].Name)) {
    throw EDatabaseError(Format(index_msg::kIndexNotFound, tag_name));
  }
  const std::string key = PaddedName(tags_[tag_no].Name);
  TreeDelete(-1, tags_[tag_no].HeaderOffset, reinterpret_cast<const std::uint8_t*>(key.data()));
  tags_.erase(tags_.begin() + tag_no);
  // Erased at the same position as in tags_; otherwise later tags would be paired with the wrong
  // expressions.
  expressions_.erase(expressions_.begin() + tag_no);
}

// Lists the offsets of a whole tree, each node before its children. Every level decodes into its
// own node because TreeReadNode reuses one shared block buffer.
void TCDXFile::CollectBlocks(int tag_no, std::int32_t block_no, std::vector<std::int32_t>& out) {
  out.push_back(block_no);
  TIndexNode n;
  TreeReadNode(tag_no, block_no, n);
  if (n.Leaf)
    return;
  for (const TIndexNodeEntry& e : n.Entries)
    CollectBlocks(tag_no, e.Child, out);
}

// Empties every tag's tree but keeps the tags, their headers and the directory. It then cuts the
// file after the last block still in use, which drops the old nodes beyond it.
void TCDXFile::ZapIndex() {
  ForgetNodes();
  XB_ASSERT(stream_ != nullptr);
  TBytes fresh(kHeaderSize, 0);
  if (stream_->ReadAt(0, fresh.data(), kHeaderSize) != kHeaderSize) {
    throw EDatabaseError(index_msg::kCDXOpen);
  }
  std::uint64_t end = 0;
  std::vector<std::int32_t> dir_blocks;
  CollectBlocks(-1, directory_.RootOffset, dir_blocks);
  // `end` grows to the highest byte still needed. With one tag whose header is at 1536 and root at
  // 2560, it ends up at 3072.
  for (std::int32_t b : dir_blocks)
    end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(b) + kNodeSize);
  for (int i = 0; i < static_cast<int>(tags_.size()); ++i) {
    TBytes h;
    ReadTagHeader(tags_[i].HeaderOffset, h);
    const std::int32_t root = static_cast<std::int32_t>(LoadLE32(h.data()));
    tags_[i].RootOffset = root;
    WriteEmptyRoot(i, root);
    end = std::max<std::uint64_t>(end,
                                  static_cast<std::uint64_t>(tags_[i].HeaderOffset) + kHeaderSize);
    end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(root) + kNodeSize);
  }
  // Blocks past `end` disappear and TreeNewBlock will hand out their offsets again, so what is
  // remembered about them must go.
  leaves_.clear();
  stream_->Truncate(end);
}

}  // namespace xb
