// The B+ tree walk and maintenance shared by MDX and CDX tags, on expanded nodes.
//
// Invariants kept by every change (and relied on by other programs reading the files):
// entries are in stored order; the key of an interior entry is the highest key of its
// child's subtree (an MDX interior node's last child has no key); CDX nodes of one level
// are chained by sibling links. Parent keys are kept exact when a node's last key grows
// or shrinks, and nodes that become empty leave the tree, so a search never lands in a
// leaf that cannot hold its key.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/index/index_file.h"

namespace xb {

namespace {
[[noreturn]] void Abstract() {
  throw EAssertionFailed("Abstract error");
}

// Deeper than any real tree (CheckTree's limit too): a damaged interior node whose child
// leads back up the path would otherwise be descended until memory runs out.
constexpr int kMaxPathDepth = 64;

PDBFLinkedListEntry NewPathNode(PDBFLinkedListEntry parent, std::int32_t block_no) {
  int depth = 0;
  for (PDBFLinkedListEntry p = parent; p != nullptr; p = p->Parent)
    ++depth;
  XB_ASSERT_MSG(depth < kMaxPathDepth,
                Format("index tree deeper than %d levels at node %d", kMaxPathDepth, block_no));
  auto* node = new TDBFLinkedListEntry();
  node->Parent = parent;
  node->BlockNo = block_no;
  if (parent != nullptr) {
    XB_ASSERT(parent->Child == nullptr);
    parent->Child = node;
  }
  return node;
}
}  // namespace

void TDBFIndexFile::TreeReadNode(int, std::int32_t, TIndexNode&) {
  Abstract();
}
void TDBFIndexFile::TreeWriteNode(int, const TIndexNode&) {
  Abstract();
}
bool TDBFIndexFile::TreeNodeFits(int, const TIndexNode&) {
  Abstract();
}
bool TDBFIndexFile::TreeWriteNodeIfFits(int tag_no, const TIndexNode& node) {
  if (!TreeNodeFits(tag_no, node))
    return false;
  TreeWriteNode(tag_no, node);
  return true;
}
std::int32_t TDBFIndexFile::TreeNewBlock(int) {
  Abstract();
}
std::int32_t TDBFIndexFile::TreeRoot(int) {
  Abstract();
}
void TDBFIndexFile::TreeSetRoot(int, std::int32_t) {
  Abstract();
}
int TDBFIndexFile::TreeCompare(int, const std::uint8_t*, const std::uint8_t*) {
  Abstract();
}
int TDBFIndexFile::TreeKeyLength(int) {
  Abstract();
}
bool TDBFIndexFile::TreeUnique(int) {
  Abstract();
}
bool TDBFIndexFile::TreeKeylessLast() const {
  Abstract();
}
bool TDBFIndexFile::TreeSiblings() const {
  Abstract();
}

// ---------------------------------------------------------------- node cache

namespace {
// Memory the node cache of one file may hold, measured every kCacheCheckNodes new nodes (so
// at most that many nodes more in between): enough for the upper levels of every tag and
// for the leaves of a few hundred thousand keys that a statement works on.
constexpr std::size_t kCacheBudgetBytes = 24u << 20;
constexpr std::size_t kCacheCheckNodes = 1024;

std::size_t NodeBytes(const TIndexNode& node) {
  std::size_t bytes = sizeof(TIndexNode) + 64 + node.Entries.capacity() * sizeof(TIndexNodeEntry);
  for (const TIndexNodeEntry& e : node.Entries) {
    if (e.Key.capacity() > TIndexKey::kInline)
      bytes += e.Key.capacity() + 16;  // the heap's own word or two per block
  }
  return bytes;
}
}  // namespace

void TDBFIndexFile::MakeCacheRoom() {
  if (node_cache_.size() < next_cache_check_)
    return;
  auto cache_bytes = [&] {
    std::size_t bytes = 0;
    for (const auto& [block_no, cached] : node_cache_)
      bytes += NodeBytes(cached.node) + sizeof(block_no);
    return bytes;
  };
  if (cache_bytes() > kCacheBudgetBytes) {
    // Leaves go first: every search passes the few interior nodes, while a working set of
    // leaves larger than the cache is read again whatever is kept.
    for (auto it = node_cache_.begin(); it != node_cache_.end();) {
      if (it->second.node.Leaf)
        it = node_cache_.erase(it);
      else
        ++it;
    }
    if (cache_bytes() > kCacheBudgetBytes / 2)
      node_cache_.clear();
  }
  next_cache_check_ = node_cache_.size() + kCacheCheckNodes;
}

const TIndexNode& TDBFIndexFile::CachedNode(int tag_no, std::int32_t block_no) {
  return CachedNodeToChange(tag_no, block_no);
}

TIndexNode& TDBFIndexFile::CachedNodeToChange(int tag_no, std::int32_t block_no) {
  auto it = node_cache_.find(block_no);
  if (it != node_cache_.end() && it->second.tag_no == tag_no)
    return it->second.node;
  if (it == node_cache_.end()) {
    MakeCacheRoom();
    it = node_cache_.emplace(block_no, CachedEntry{}).first;
  }
  try {
    TreeReadNode(tag_no, block_no, it->second.node);
  } catch (...) {
    node_cache_.erase(block_no);
    throw;
  }
  it->second.tag_no = tag_no;
  return it->second.node;
}

bool TDBFIndexFile::WriteNodeIf(int tag_no, const TIndexNode& node, bool only_if_fits) {
  writing_node_ = true;
  try {
    if (!only_if_fits) {
      TreeWriteNode(tag_no, node);
    } else if (!TreeWriteNodeIfFits(tag_no, node)) {
      writing_node_ = false;
      return false;
    }
  } catch (...) {
    // Whatever became of the write, the cached copy no longer says what the file holds.
    writing_node_ = false;
    node_cache_.erase(node.BlockNo);
    throw;
  }
  writing_node_ = false;
  if (node_cache_.count(node.BlockNo) == 0)
    MakeCacheRoom();
  // Assigned over the cached copy, which reuses its entries' key space (unless the node
  // written is that copy, changed in place).
  CachedEntry& cached = node_cache_[node.BlockNo];
  cached.tag_no = tag_no;
  if (&cached.node != &node)
    CopyNode(node, cached.node);
  return true;
}

void TDBFIndexFile::CopyNode(const TIndexNode& from, TIndexNode& to) {
  // A vector assigned more entries than it has room for copies every entry into new
  // space (a heap allocation per key longer than TIndexKey::kInline); with room it assigns
  // over the old keys in place. Nodes grow an entry at a time, so the room grows ahead of
  // them.
  if (to.Entries.capacity() < from.Entries.size())
    to.Entries.reserve(from.Entries.size() + from.Entries.size() / 2 + 4);
  to = from;
}

std::int32_t TDBFIndexFile::NewBlock(int tag_no) {
  // The block is taken at the end of the file, where no cached node lies: writing it keeps
  // the cache (a split would otherwise drop every node the next keys descend through).
  writing_node_ = true;
  std::int32_t block_no = 0;
  try {
    block_no = TreeNewBlock(tag_no);
  } catch (...) {
    writing_node_ = false;
    throw;
  }
  writing_node_ = false;
  node_cache_.erase(block_no);  // a block used before and given back
  return block_no;
}

bool TDBFIndexFile::TreeEqual(int tag_no, const TIndexNodeEntry& entry, const std::uint8_t* key) {
  return entry.HasKey && TreeCompare(tag_no, entry.Key.data(), key) == 0;
}

PDBFLinkedListEntry TDBFIndexFile::TreeFind(PDBFLinkedListEntry parent, int block_no, bool& found,
                                            const std::uint8_t* key, int tag_no) {
  found = false;
  PDBFLinkedListEntry node = NewPathNode(parent, block_no != 0 ? block_no : TreeRoot(tag_no));
  try {
    TIndexNode& n = find_node_;
    for (;;) {
      ReadNode(tag_no, node->BlockNo, n);
      node->IsLeaf = n.Leaf;
      // First entry whose key is not below the search key (binary search over the
      // sorted entries; an entry without key stands above every key).
      int lo = 0, hi = static_cast<int>(n.Entries.size());
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const TIndexNodeEntry& e = n.Entries[mid];
        if (e.HasKey && TreeCompare(tag_no, e.Key.data(), key) < 0) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (n.Leaf) {
        node->EntryNo = lo;
        break;
      }
      XB_ASSERT_MSG(!n.Entries.empty(), "interior index node without entries");
      if (lo >= static_cast<int>(n.Entries.size()))
        lo = static_cast<int>(n.Entries.size()) - 1;
      node->EntryNo = lo;
      node = NewPathNode(node, n.Entries[lo].Child);
    }
    // Past the end of its leaf, the first entry not below the key is the next leaf's
    // first (a foreign file may keep parent keys above their subtree).
    if (node->EntryNo >= static_cast<int>(n.Entries.size()) && node->Parent != nullptr) {
      // Held by a TDBFPath: a damaged next leaf makes TreeStep raise.
      TDBFPath probe(CloneLinkedList(node));
      probe->EntryNo = static_cast<int>(n.Entries.size()) - 1;
      if (TreeStep(probe.get(), tag_no, true)) {
        FreeLinkedList(node);
        node = probe.Release();
        ReadNode(tag_no, node->BlockNo, n);
      }
    }
    if (node->EntryNo >= 0 && node->EntryNo < static_cast<int>(n.Entries.size())) {
      found = TreeEqual(tag_no, n.Entries[node->EntryNo], key);
    }
  } catch (...) {
    // The caller's chain above `parent` stays; only the nodes made here go.
    if (parent != nullptr) {
      PDBFLinkedListEntry mine = parent->Child;
      parent->Child = nullptr;
      if (mine != nullptr)
        mine->Parent = nullptr;
      FreeLinkedList(mine);
    } else {
      FreeLinkedList(node);
    }
    throw;
  }
  return node;
}

std::int32_t TDBFIndexFile::TreeSubtreeLastRecNo(int tag_no, const TIndexNodeEntry& entry) {
  if (TreeInteriorRecNos())
    return entry.RecNo;
  const std::int32_t child = entry.Child;  // `entry` may live in the cache read below
  std::int32_t block_no = child;
  for (int depth = 0; depth < kMaxPathDepth; ++depth) {
    const TIndexNode& n = CachedNode(tag_no, block_no);
    if (n.Entries.empty())
      return 0;  // an empty leaf (foreign files): nothing above any record number
    if (n.Leaf)
      return n.Entries.back().RecNo;
    block_no = n.Entries.back().Child;
  }
  throw EAssertionFailed(
      Format("index tree deeper than %d levels at node %d", kMaxPathDepth, child));
}

PDBFLinkedListEntry TDBFIndexFile::TreeFindPair(int tag_no, const std::uint8_t* key, int rec_no) {
  TDBFPath path(NewPathNode(nullptr, TreeRoot(tag_no)));
  PDBFLinkedListEntry node = path.get();
  for (;;) {
    const TIndexNode* n = &CachedNode(tag_no, node->BlockNo);
    node->IsLeaf = n->Leaf;
    const bool leaf = n->Leaf;
    const int size = static_cast<int>(n->Entries.size());
    // First entry not below the pair; entries are ordered by key, then by the record
    // number of their last leaf entry.
    int lo = 0, hi = size;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const TIndexNodeEntry& e = n->Entries[mid];
      // The keyless last child stands above every pair.
      int order = e.HasKey ? TreeCompare(tag_no, e.Key.data(), key) : 1;
      if (order == 0) {
        // `e` may not outlive the reads of TreeSubtreeLastRecNo, nor `n`: the node is
        // looked up again after them.
        const std::int32_t last = leaf ? e.RecNo : TreeSubtreeLastRecNo(tag_no, e);
        n = &CachedNode(tag_no, node->BlockNo);
        order = last < rec_no ? -1 : (last > rec_no ? 1 : 0);
      }
      if (order < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (leaf) {
      node->EntryNo = lo;
      break;
    }
    XB_ASSERT_MSG(size > 0, "interior index node without entries");
    node->EntryNo = std::min(lo, size - 1);
    node = NewPathNode(node, CachedNode(tag_no, node->BlockNo).Entries[node->EntryNo].Child);
  }
  path.Release();
  return node;
}

PDBFLinkedListEntry TDBFIndexFile::TreeFindExact(int tag_no, const std::uint8_t* key, int rec_no) {
  TDBFPath p(TreeFindPair(tag_no, key, rec_no));
  TIndexNode& n = equal_node_;
  ReadNode(tag_no, p->BlockNo, n);
  if (p->EntryNo >= static_cast<int>(n.Entries.size())) {
    // Past the end of its leaf (a foreign file's parent key above its subtree): the pair
    // can only be the next leaf's first entry.
    p->EntryNo = static_cast<int>(n.Entries.size()) - 1;
    if (!TreeStep(p.get(), tag_no, true))
      return nullptr;
    ReadNode(tag_no, p->BlockNo, n);
  }
  const int i = p->EntryNo;
  if (i >= 0 && i < static_cast<int>(n.Entries.size()) && n.Entries[i].RecNo == rec_no &&
      TreeEqual(tag_no, n.Entries[i], key))
    return p.Release();
  // Not where the order puts it. A foreign file may keep equal keys out of record order:
  // the run of the key is walked before the pair is called missing.
  bool found = false;
  p.Reset(TreeFind(nullptr, 0, found, key, tag_no));
  if (!found)
    return nullptr;
  for (;;) {
    ReadNode(tag_no, p->BlockNo, n);
    const int size = static_cast<int>(n.Entries.size());
    int k = std::max(p->EntryNo, 0);
    for (; k < size && TreeEqual(tag_no, n.Entries[k], key); ++k) {
      if (n.Entries[k].RecNo == rec_no) {
        p->EntryNo = k;
        return p.Release();
      }
    }
    if (k < size)
      return nullptr;
    p->EntryNo = size - 1;
    if (!TreeStep(p.get(), tag_no, true))
      return nullptr;
  }
}

PDBFLinkedListEntry TDBFIndexFile::TreeEnd(int tag_no, bool rightmost) {
  TDBFPath path(NewPathNode(nullptr, TreeRoot(tag_no)));
  PDBFLinkedListEntry node = path.get();
  TIndexNode n;
  for (;;) {
    ReadNode(tag_no, node->BlockNo, n);
    node->IsLeaf = n.Leaf;
    const int size = static_cast<int>(n.Entries.size());
    node->EntryNo = rightmost ? size - 1 : 0;
    if (n.Leaf)
      break;
    XB_ASSERT_MSG(size > 0, "interior index node without entries");
    node = NewPathNode(node, n.Entries[node->EntryNo].Child);
  }
  // An empty leaf below the root (foreign files): move to the nearest entry.
  if (n.Entries.empty() && node->Parent != nullptr) {
    node->EntryNo = rightmost ? 0 : -1;
    if (!TreeStep(node, tag_no, !rightmost))
      node->EntryNo = rightmost ? -1 : 0;
  }
  path.Release();
  return node;
}

bool TDBFIndexFile::TreeDescend(PDBFLinkedListEntry from, int tag_no, bool forward) {
  TIndexNode& n = descend_node_;
  ReadNode(tag_no, from->BlockNo, n);
  std::int32_t child = n.Entries[from->EntryNo].Child;
  for (PDBFLinkedListEntry c = from->Child; c != nullptr; c = c->Child) {
    c->BlockNo = child;
    ReadNode(tag_no, c->BlockNo, n);
    c->IsLeaf = n.Leaf;
    const int size = static_cast<int>(n.Entries.size());
    if (size == 0) {
      XB_ASSERT_MSG(n.Leaf, "interior index node without entries");
      c->EntryNo = forward ? -1 : 0;
      return false;
    }
    c->EntryNo = forward ? 0 : size - 1;
    if (!n.Leaf)
      child = n.Entries[c->EntryNo].Child;
  }
  return true;
}

bool TDBFIndexFile::TreeStep(PDBFLinkedListEntry path, int tag_no, bool forward) {
  std::vector<std::pair<std::int32_t, std::int32_t>> saved;
  for (PDBFLinkedListEntry p = LinkedListRoot(path); p != nullptr; p = p->Child) {
    saved.emplace_back(p->BlockNo, p->EntryNo);
  }
  auto restore = [&] {
    std::size_t i = 0;
    for (PDBFLinkedListEntry p = LinkedListRoot(path); p != nullptr; p = p->Child, ++i) {
      p->BlockNo = saved[i].first;
      p->EntryNo = saved[i].second;
    }
  };
  PDBFLinkedListEntry cur = path;
  TIndexNode& n = step_node_;
  try {
    for (int guard = 0; guard < 100000000; ++guard) {
      ReadNode(tag_no, cur->BlockNo, n);
      const int next = cur->EntryNo + (forward ? 1 : -1);
      if (next >= 0 && next < static_cast<int>(n.Entries.size())) {
        cur->EntryNo = next;
        if (cur->Child == nullptr || TreeDescend(cur, tag_no, forward))
          return true;
        cur = LinkedListLeaf(cur);  // an empty leaf: keep going from it
        continue;
      }
      if (cur->Parent == nullptr)
        break;
      cur = cur->Parent;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return false;
}

PDBFLinkedListEntry TDBFIndexFile::TreeEqualRight(PDBFLinkedListEntry path, int tag_no, bool& found,
                                                  const std::uint8_t* key) {
  TDBFPath result(CloneLinkedList(LinkedListLeaf(path)));
  found = false;
  TIndexNode& n = equal_node_;
  for (;;) {
    ReadNode(tag_no, result->BlockNo, n);
    const int size = static_cast<int>(n.Entries.size());
    int i = std::max(result->EntryNo, 0);
    while (i < size && TreeEqual(tag_no, n.Entries[i], key)) {
      found = true;
      result->EntryNo = i;
      ++i;
    }
    if (i < size)
      break;
    // The leaf ended on equal keys (or past its end): look at the next leaf's first.
    TDBFPath probe(CloneLinkedList(result.get()));
    probe->EntryNo = size - 1;
    if (!TreeStep(probe.get(), tag_no, true))
      break;
    TIndexNode& next = step_node_;
    ReadNode(tag_no, probe->BlockNo, next);
    if (!TreeEqual(tag_no, next.Entries[probe->EntryNo], key))
      break;
    result = std::move(probe);
  }
  return result.Release();
}

void TDBFIndexFile::TreeFillList(PDBFLinkedListEntry from, PDBFLinkedListEntry to,
                                 std::vector<int>& list, int tag_no) {
  TDBFPath p(CloneLinkedList(LinkedListLeaf(from)));
  const PDBFLinkedListEntry last_leaf = LinkedListLeaf(to);
  TIndexNode& n = equal_node_;
  for (;;) {
    ReadNode(tag_no, p->BlockNo, n);
    const int size = static_cast<int>(n.Entries.size());
    const bool same = p->BlockNo == last_leaf->BlockNo;
    const int last = same ? std::min(last_leaf->EntryNo, size - 1) : size - 1;
    for (int i = std::max(p->EntryNo, 0); i <= last; ++i)
      list.push_back(n.Entries[i].RecNo);
    if (same)
      break;
    p->EntryNo = size - 1;
    if (!TreeStep(p.get(), tag_no, true))
      break;
  }
}

void TDBFIndexFile::TreeWalk(int tag_no, std::vector<TIndexNodeEntry>& out) {
  TDBFPath p(TreeEnd(tag_no, false));
  TIndexNode& n = equal_node_;
  for (;;) {
    TreeReadNode(tag_no, p->BlockNo, n);
    const int size = static_cast<int>(n.Entries.size());
    for (int i = std::max(p->EntryNo, 0); i < size; ++i)
      out.push_back(n.Entries[i]);
    p->EntryNo = size - 1;
    if (!TreeStep(p.get(), tag_no, true))
      break;
  }
}

int TDBFIndexFile::CountTagEntries(int tag_no) {
  // Every node once, depth first: stepping from leaf to leaf would read the parents again
  // for each leaf. A damaged file whose links lead back to a node seen before is refused
  // rather than walked for ever.
  std::vector<std::int32_t> pending{TreeRoot(tag_no)};
  std::unordered_set<std::int32_t> seen;
  TIndexNode& n = equal_node_;
  std::int64_t count = 0;
  while (!pending.empty()) {
    const std::int32_t block_no = pending.back();
    pending.pop_back();
    XB_ASSERT_MSG(seen.insert(block_no).second,
                  Format("index node %d is reached twice in tag %d", block_no, tag_no));
    // Read past the node cache: a whole tag would only push out the nodes worth keeping.
    TreeReadNode(tag_no, block_no, n);
    if (n.Leaf) {
      count += static_cast<std::int64_t>(n.Entries.size());
      continue;
    }
    for (auto child = n.Entries.rbegin(); child != n.Entries.rend(); ++child)
      pending.push_back(child->Child);
  }
  XB_ASSERT_MSG(count <= std::numeric_limits<int>::max(),
                Format("tag %d holds more entries than a table can have records", tag_no));
  return static_cast<int>(count);
}

// ---------------------------------------------------------------- changes

void TDBFIndexFile::TreeAdd(int tag_no, int rec_no, const std::uint8_t* key) {
  if (TreeUnique(tag_no)) {
    bool found = false;
    TDBFPath first(TreeFind(nullptr, 0, found, key, tag_no));
    if (found)
      return;  // a unique tag keeps the first record of a key
  }
  // Equal keys stay in record-number order (real files keep them so, and their readers
  // find an entry to delete by key and record number): the new entry goes where its pair
  // belongs.
  TDBFPath path(TreeFindPair(tag_no, key, rec_no));
  TIndexNodeEntry entry;
  entry.Key.assign(key, key + TreeKeyLength(tag_no));
  entry.RecNo = rec_no;
  TreeInsert(path.get(), tag_no, std::move(entry));
  TreeKeyStored(tag_no);
}

void TDBFIndexFile::TreeInsert(PDBFLinkedListEntry path, int tag_no, TIndexNodeEntry entry) {
  XB_ASSERT_MSG(path != nullptr, "insertion path without a block");
  // The entry goes into the cached node itself: copying the whole node out and back for
  // every key was most of the cost of an insert. The cache must keep saying what the file
  // holds, so a node that does not fit gets its old entries back before it is split.
  TIndexNode& n = CachedNodeToChange(tag_no, path->BlockNo);
  const int size = static_cast<int>(n.Entries.size());
  const int pos = std::clamp(path->EntryNo, 0, size);
  n.Entries.insert(n.Entries.begin() + pos, std::move(entry));
  // A write that fails drops the cached node (WriteNodeIf): it is read again.
  inserted_at_ = pos;
  bool written = false;
  try {
    written = WriteNodeIfFits(tag_no, n);
  } catch (...) {
    inserted_at_ = -1;
    throw;
  }
  inserted_at_ = -1;
  if (written) {
    if (pos == size) {
      // A copy: reading the parents may make room in the cache, taking `n` with it.
      const TIndexNodeEntry max = n.Entries.back();
      TreePropagateMax(path, tag_no, max);
    }
    return;
  }
  TIndexNode& split = insert_node_;
  CopyNode(n, split);
  n.Entries.erase(n.Entries.begin() + pos);
  TreeSplit(path, tag_no, split, pos);
}

void TDBFIndexFile::TreeSplit(PDBFLinkedListEntry path, int tag_no, TIndexNode& node,
                              int insert_pos) {
  const int count = static_cast<int>(node.Entries.size());
  XB_ASSERT_MSG(count >= 2, "index node split with fewer than two entries");
  // The halves take the node's links and kind; their entries come from halves_at.
  TIndexNode lower;
  lower.BlockNo = node.BlockNo;
  lower.Leaf = node.Leaf;
  lower.Left = node.Left;
  lower.Right = node.Right;
  lower.Extra = node.Extra;
  TIndexNode upper = lower;
  lower.Root = upper.Root = false;
  TIndexNodeEntry lower_max;
  auto halves_at = [&](int h) {
    lower.Entries.assign(node.Entries.begin(), node.Entries.begin() + h);
    upper.Entries.assign(node.Entries.begin() + h, node.Entries.end());
    lower_max = lower.Entries.back();
    if (!node.Leaf && TreeKeylessLast()) {
      // MDX: the key of the lower half's last child goes up; that child becomes the
      // lower node's keyless last entry.
      lower.Entries.back().HasKey = false;
    }
    return TreeNodeFits(tag_no, lower) && TreeNodeFits(tag_no, upper);
  };
  // Appending at the end of a leaf (ascending inserts) starts a new node with the new
  // entry alone, so sequential loads fill their nodes; otherwise split in the middle. A
  // compressed leaf's entries differ in size (a long key beside a run of near-duplicates
  // that store a byte or none), so a middle by count may leave one half too big: the
  // split point then moves outwards from the middle until both halves fit. All of it is
  // decided before a byte is written.
  const int middle = std::clamp((count + 1) / 2, 1, count - 1);
  int h = (node.Leaf && insert_pos == count - 1) ? count - 1 : middle;
  bool fits = halves_at(h);
  for (int step = 1; !fits && step < 2 * count; ++step) {
    const int candidate = middle + (step % 2 == 0 ? -(step / 2) : step / 2 + 1);
    if (candidate < 1 || candidate > count - 1)
      continue;
    h = candidate;
    fits = halves_at(h);
  }
  if (!fits)
    throw EDatabaseError("Error compressing node");
  TIndexNodeEntry upper_max = upper.Entries.back();

  const bool at_root = path->Parent == nullptr;
  const std::int32_t old_block = node.BlockNo;
  const std::int32_t old_left = node.Left;
  const std::int32_t old_right = node.Right;

  // A new node keeps what its allocation wrote (MDX: the tag's page chain word).
  auto new_node = [&](TIndexNode& n) {
    n.BlockNo = NewBlock(tag_no);
    TIndexNode fresh;
    ReadNode(tag_no, n.BlockNo, fresh);
    n.Extra = fresh.Extra;
  };
  if (at_root && TreeSiblings()) {
    // CDX: the root keeps its offset; both halves move to new nodes.
    new_node(upper);
    new_node(lower);
  } else {
    new_node(upper);
    lower.BlockNo = old_block;
  }
  lower.Left = old_left;
  lower.Right = upper.BlockNo;
  upper.Left = lower.BlockNo;
  upper.Right = old_right;
  WriteNode(tag_no, upper);
  WriteNode(tag_no, lower);
  if (TreeSiblings()) {
    if (old_right >= 0 && !at_root)
      TreeSetSiblingLink(tag_no, old_right, true, upper.BlockNo);
  }

  TIndexNodeEntry lower_link = lower_max;
  lower_link.Child = lower.BlockNo;
  TIndexNodeEntry upper_link = upper_max;
  upper_link.Child = upper.BlockNo;

  if (at_root) {
    TIndexNode root;
    root.Leaf = false;
    root.Root = true;
    root.Left = root.Right = -1;
    if (TreeSiblings()) {
      root.BlockNo = old_block;
    } else {
      new_node(root);
    }
    if (TreeKeylessLast())
      upper_link.HasKey = false;
    root.Entries = {lower_link, upper_link};
    WriteNode(tag_no, root);
    if (root.BlockNo != old_block)
      TreeSetRoot(tag_no, root.BlockNo);
    return;
  }
  TreeReplaceChild(path->Parent, tag_no, lower_link, upper_link);
}

void TDBFIndexFile::TreeReplaceChild(PDBFLinkedListEntry parent, int tag_no,
                                     const TIndexNodeEntry& lower, const TIndexNodeEntry& upper) {
  TIndexNode p;
  ReadNode(tag_no, parent->BlockNo, p);
  const int e = parent->EntryNo;
  XB_ASSERT(e >= 0 && e < static_cast<int>(p.Entries.size()));
  TIndexNodeEntry second = upper;
  second.HasKey = p.Entries[e].HasKey;  // the keyless last child stays keyless
  if (second.HasKey && !upper.HasKey) {
    // An MDX interior node split: its upper half ends with a keyless child, so its
    // highest key is the one the parent held for the whole node.
    second.Key = p.Entries[e].Key;
    second.RecNo = p.Entries[e].RecNo;
  }
  p.Entries[e] = lower;
  p.Entries.insert(p.Entries.begin() + e + 1, second);
  const bool last = e + 1 == static_cast<int>(p.Entries.size()) - 1;
  if (TreeNodeFits(tag_no, p)) {
    WriteNode(tag_no, p);
    if (last && second.HasKey)
      TreePropagateMax(parent, tag_no, second);
    return;
  }
  TreeSplit(parent, tag_no, p, e + 1);
}

void TDBFIndexFile::TreePropagateMax(PDBFLinkedListEntry path, int tag_no,
                                     const TIndexNodeEntry& max) {
  for (PDBFLinkedListEntry c = path; c->Parent != nullptr; c = c->Parent) {
    PDBFLinkedListEntry par = c->Parent;
    TIndexNode& p = propagate_node_;
    ReadNode(tag_no, par->BlockNo, p);
    XB_ASSERT(par->EntryNo >= 0 && par->EntryNo < static_cast<int>(p.Entries.size()));
    TIndexNodeEntry& e = p.Entries[par->EntryNo];
    XB_ASSERT_MSG(e.Child == c->BlockNo, "index path does not match its parent node");
    if (e.HasKey && (e.Key != max.Key || e.RecNo != max.RecNo)) {
      e.Key = max.Key;
      e.RecNo = max.RecNo;
      if (!TreeNodeFits(tag_no, p))
        throw EDatabaseError("Error compressing node");
      WriteNode(tag_no, p);
    }
    if (par->EntryNo != static_cast<int>(p.Entries.size()) - 1)
      break;
  }
}

void TDBFIndexFile::TreeSetSiblingLink(int tag_no, std::int32_t block_no, bool left,
                                       std::int32_t value) {
  // Changed in the cache and written from there (a failed write drops the cached copy).
  TIndexNode& n = CachedNodeToChange(tag_no, block_no);
  (left ? n.Left : n.Right) = value;
  WriteNode(tag_no, n);
}

void TDBFIndexFile::TreeDelete(int tag_no, int rec_no, const std::uint8_t* key) {
  TDBFPath p(TreeFindExact(tag_no, key, rec_no));
  if (p)
    TreeRemove(p.get(), tag_no, p->EntryNo);
}

bool TDBFIndexFile::HasEntry(int tag_no, int rec_no, const std::uint8_t* key) {
  TDBFPath p(TreeFindExact(tag_no, key, rec_no));
  return static_cast<bool>(p);
}

void TDBFIndexFile::TreeRemove(PDBFLinkedListEntry path, int tag_no, int entry_no) {
  TIndexNode n;
  ReadNode(tag_no, path->BlockNo, n);
  const int size = static_cast<int>(n.Entries.size());
  XB_ASSERT(entry_no >= 0 && entry_no < size);
  const bool was_last = entry_no == size - 1;
  n.Entries.erase(n.Entries.begin() + entry_no);
  if (n.Entries.empty()) {
    if (path->Parent == nullptr) {
      n.Leaf = true;  // an empty tree: the root becomes an empty leaf
      WriteNode(tag_no, n);
      return;
    }
    // The node leaves the tree: unlink it from its level and drop its parent entry.
    if (TreeSiblings()) {
      if (n.Left >= 0)
        TreeSetSiblingLink(tag_no, n.Left, false, n.Right);
      if (n.Right >= 0)
        TreeSetSiblingLink(tag_no, n.Right, true, n.Left);
    }
    TreeRemove(path->Parent, tag_no, path->Parent->EntryNo);
    return;
  }
  if (!n.Leaf && TreeKeylessLast() && n.Entries.back().HasKey) {
    // MDX: the last child lost its follower; its key now lies above the node's keys.
    TIndexNodeEntry max = n.Entries.back();
    n.Entries.back().HasKey = false;
    WriteNode(tag_no, n);
    TreePropagateMax(path, tag_no, max);
    return;
  }
  WriteNode(tag_no, n);
  if (was_last && n.Entries.back().HasKey)
    TreePropagateMax(path, tag_no, n.Entries.back());
}

// ---------------------------------------------------------------- bulk build

void TDBFIndexFile::TreeBuild(int tag_no, TIndexEntrySource& source) {
  // Nodes are filled left to right, one level at a time, and written once. A level keeps
  // the node being filled and the finished node before it: that one is written only when
  // its right neighbour's block is known (CDX sibling links), and at the end the two are
  // evened out so no level ends in a nearly empty node. A node's highest entry goes up
  // into the level above when the node is written. The top node takes the block of the
  // empty root, so the tag's root stays where its header points (a CDX root never moves).
  class Builder {
   public:
    Builder(TDBFIndexFile& file, int tag_no) : f_(file), tag_(tag_no) {
      root_block_ = f_.TreeRoot(tag_);
      TIndexNode root;
      f_.ReadNode(tag_, root_block_, root);
      XB_ASSERT_MSG(root.Leaf && root.Entries.empty(),
                    Format("bulk build of tag %d, which is not empty", tag_));
      root_extra_ = root.Extra;
      keyless_last_ = f_.TreeKeylessLast();
    }

    void Add(std::size_t level, TIndexNodeEntry entry) {
      if (level == levels_.size())
        levels_.emplace_back(level == 0);
      Level& lv = levels_[level];
      lv.cur.Entries.push_back(std::move(entry));
      // A node is tested from the size the previous one of its level reached on, since
      // a test of a compressed leaf costs as much as packing it.
      if (static_cast<int>(lv.cur.Entries.size()) < lv.hint)
        return;
      if (Fits(lv.cur)) {
        lv.checked = static_cast<int>(lv.cur.Entries.size());
        return;
      }
      Overflow(level);
    }

    void Finish() {
      for (std::size_t level = 0; level < levels_.size(); ++level) {
        while (!Fits(levels_[level].cur))
          Overflow(level);
        Level& lv = levels_[level];
        if (!lv.has_held) {
          // The only node of the highest level.
          XB_ASSERT(level + 1 == levels_.size());
          TIndexNode& top = lv.cur;
          top.BlockNo = root_block_;
          top.Extra = root_extra_;
          top.Root = true;
          top.Left = top.Right = -1;
          Write(top);
          return;
        }
        Even(lv);
        Place(lv.cur);
        lv.held.Right = lv.cur.BlockNo;
        lv.cur.Left = lv.held.BlockNo;
        lv.cur.Right = -1;
        Write(lv.held);
        TIndexNodeEntry held_max = MaxOf(lv.held);
        TIndexNodeEntry cur_max = MaxOf(lv.cur);
        Write(lv.cur);
        Add(level + 1, std::move(held_max));
        Add(level + 1, std::move(cur_max));
      }
    }

   private:
    struct Level {
      explicit Level(bool leaf) {
        cur.Leaf = held.Leaf = leaf;
        cur.BlockNo = held.BlockNo = -1;
      }
      TIndexNode cur;   // being filled; BlockNo -1 until it has a block
      TIndexNode held;  // the finished node before it, not yet written
      bool has_held = false;
      int checked = 0;  // leading entries of `cur` known to fit
      int hint = 1;     // entries the last finished node of this level held
    };

    // An MDX interior node's last child has no key: marked before every test and write,
    // as entries move between nodes.
    void MarkKeyless(TIndexNode& n) const {
      if (n.Leaf || !keyless_last_)
        return;
      for (TIndexNodeEntry& e : n.Entries)
        e.HasKey = true;
      if (!n.Entries.empty())
        n.Entries.back().HasKey = false;
    }

    bool Fits(TIndexNode& n) {
      MarkKeyless(n);
      return f_.TreeNodeFits(tag_, n);
    }

    // Whether the first `count` entries of `n` fit a node.
    bool PrefixFits(TIndexNode& n, int count) {
      std::vector<TIndexNodeEntry> tail(std::make_move_iterator(n.Entries.begin() + count),
                                        std::make_move_iterator(n.Entries.end()));
      n.Entries.resize(static_cast<std::size_t>(count));
      const bool fits = Fits(n);
      for (TIndexNodeEntry& e : tail)
        n.Entries.push_back(std::move(e));
      MarkKeyless(n);
      return fits;
    }

    // `cur` is too big: its longest prefix that fits becomes a finished node and the rest
    // starts the next one.
    void Overflow(std::size_t level) {
      Level& lv = levels_[level];
      const int size = static_cast<int>(lv.cur.Entries.size());
      int lo = std::max(lv.checked, 1);  // fits
      int hi = size;                     // does not
      if (lv.checked < 1 && !PrefixFits(lv.cur, 1))
        throw EDatabaseError("Error compressing node");
      while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (PrefixFits(lv.cur, mid) ? lo : hi) = mid;
      }
      std::vector<TIndexNodeEntry> carry(std::make_move_iterator(lv.cur.Entries.begin() + lo),
                                         std::make_move_iterator(lv.cur.Entries.end()));
      lv.cur.Entries.resize(static_cast<std::size_t>(lo));
      MarkKeyless(lv.cur);
      lv.hint = lo;
      lv.checked = 0;

      // The held node's right neighbour is `cur`: it can be written now.
      Place(lv.cur);
      if (lv.has_held) {
        lv.held.Right = lv.cur.BlockNo;
        Write(lv.held);
        TIndexNodeEntry max = MaxOf(lv.held);
        lv.held = std::move(lv.cur);
        StartNext(lv);
        Add(level + 1, std::move(max));  // may add a level above (a deque keeps `lv`)
      } else {
        lv.held = std::move(lv.cur);
        lv.has_held = true;
        StartNext(lv);
      }
      for (TIndexNodeEntry& e : carry)
        Add(level, std::move(e));
    }

    void StartNext(Level& lv) {
      lv.cur = TIndexNode();
      lv.cur.Leaf = lv.held.Leaf;
      lv.cur.BlockNo = -1;
      lv.cur.Left = lv.held.BlockNo;
    }

    // The last node of a level takes entries from the end of the one before it until the
    // two hold about as many, as far as they fit.
    void Even(Level& lv) {
      while (lv.cur.Entries.size() + 1 < lv.held.Entries.size()) {
        lv.cur.Entries.insert(lv.cur.Entries.begin(), std::move(lv.held.Entries.back()));
        lv.held.Entries.pop_back();
        if (!Fits(lv.cur)) {
          lv.held.Entries.push_back(std::move(lv.cur.Entries.front()));
          lv.cur.Entries.erase(lv.cur.Entries.begin());
          MarkKeyless(lv.cur);
          break;
        }
      }
      MarkKeyless(lv.held);
    }

    // A node below the root gets a block of its own; it keeps what the allocation wrote
    // in it (MDX: the tag's page chain word).
    void Place(TIndexNode& n) {
      if (n.BlockNo >= 0)
        return;
      n.BlockNo = f_.NewBlock(tag_);
      f_.ReadNode(tag_, n.BlockNo, fresh_);
      n.Extra = fresh_.Extra;
      n.Root = false;
    }

    // Every node written was tested whole or is a prefix of one that was (the formats'
    // writes refuse a node that does not fit all the same).
    void Write(TIndexNode& n) {
      MarkKeyless(n);
      f_.WriteNode(tag_, n);
    }

    // The entry that stands for a written node in its parent: its highest key.
    static TIndexNodeEntry MaxOf(const TIndexNode& n) {
      TIndexNodeEntry max = n.Entries.back();
      max.HasKey = true;
      max.Child = n.BlockNo;
      return max;
    }

    TDBFIndexFile& f_;
    int tag_;
    std::int32_t root_block_ = 0;
    std::int32_t root_extra_ = 0;
    bool keyless_last_ = false;
    std::deque<Level> levels_;  // leaves first; a deque keeps references across growth
    TIndexNode fresh_;
  };

  Builder builder(*this, tag_no);
  const bool unique = TreeUnique(tag_no);
  const int key_len = TreeKeyLength(tag_no);
  TBytes prev;
  std::int32_t prev_rec = 0;
  bool any = false;
  const std::uint8_t* key = nullptr;
  std::int32_t rec_no = 0;
  while (source.Next(key, rec_no)) {
    if (any) {
      const int c = TreeCompare(tag_no, prev.data(), key);
      XB_ASSERT_MSG(c < 0 || (c == 0 && prev_rec < rec_no),
                    Format("bulk build of tag %d: record %d comes after record %d out of order",
                           tag_no, rec_no, prev_rec));
      if (c == 0 && unique)
        continue;  // a unique tag keeps the first record of a key
    }
    prev.assign(key, key + key_len);
    prev_rec = rec_no;
    any = true;
    TIndexNodeEntry entry;
    entry.Key = prev;
    entry.RecNo = rec_no;
    builder.Add(0, std::move(entry));
  }
  if (!any)
    return;
  builder.Finish();
  TreeKeyStored(tag_no);
}

// ---------------------------------------------------------------- inspection

bool TDBFIndexFile::TakeLeafEntries(PDBFLinkedListEntry path, int tag_no, bool forward,
                                    std::vector<TIndexNodeEntry>& out) {
  PDBFLinkedListEntry leaf = LinkedListLeaf(path);
  TIndexNode& n = take_node_;
  ReadNode(tag_no, leaf->BlockNo, n);
  const int size = static_cast<int>(n.Entries.size());
  // The entries are assigned over `out`'s own, so a streaming reader reuses their keys'
  // space from leaf to leaf.
  std::size_t taken = 0;
  auto take = [&](const TIndexNodeEntry& e) {
    if (taken < out.size())
      out[taken] = e;
    else
      out.push_back(e);
    ++taken;
  };
  if (forward) {
    for (int i = std::max(leaf->EntryNo, 0); i < size; ++i)
      take(n.Entries[static_cast<std::size_t>(i)]);
  } else {
    for (int i = std::min(leaf->EntryNo, size - 1); i >= 0; --i)
      take(n.Entries[static_cast<std::size_t>(i)]);
  }
  out.resize(taken);
  leaf->EntryNo = forward ? size - 1 : 0;
  return TreeStep(leaf, tag_no, forward);
}

bool TDBFIndexFile::GetPathEntry(PDBFLinkedListEntry path, int tag_no, TIndexNodeEntry& entry) {
  PDBFLinkedListEntry leaf = LinkedListLeaf(path);
  TIndexNode n;
  ReadNode(tag_no, leaf->BlockNo, n);
  if (leaf->EntryNo < 0 || leaf->EntryNo >= static_cast<int>(n.Entries.size()))
    return false;
  entry = n.Entries[leaf->EntryNo];
  return true;
}

std::string TDBFIndexFile::TreeCheckNode(int tag_no, std::int32_t block_no, int depth,
                                         int& leaf_depth,
                                         std::vector<std::vector<TIndexNode>>& levels,
                                         TIndexNodeEntry& max, bool& has_max) {
  TIndexNode n;
  ReadNode(tag_no, block_no, n);
  const std::string where = "node " + std::to_string(block_no) + ": ";
  if (depth > 64)
    return where + "tree deeper than 64 levels";
  if (static_cast<int>(levels.size()) <= depth)
    levels.resize(depth + 1);
  levels[depth].push_back(n);
  if (n.Entries.empty() && depth > 0)
    return where + "empty node below the root";
  for (std::size_t i = 0; i + 1 < n.Entries.size(); ++i) {
    const TIndexNodeEntry& a = n.Entries[i];
    const TIndexNodeEntry& b = n.Entries[i + 1];
    if (!a.HasKey)
      return where + "keyless entry before the last";
    if (b.HasKey && TreeCompare(tag_no, a.Key.data(), b.Key.data()) > 0) {
      return where + "entries out of order at " + std::to_string(i);
    }
  }
  has_max = false;
  if (n.Leaf) {
    if (leaf_depth < 0)
      leaf_depth = depth;
    if (leaf_depth != depth)
      return where + "leaves at different depths";
    if (!n.Entries.empty()) {
      max = n.Entries.back();
      has_max = true;
    }
    return std::string();
  }
  for (std::size_t i = 0; i < n.Entries.size(); ++i) {
    const TIndexNodeEntry& e = n.Entries[i];
    TIndexNodeEntry child_max;
    bool child_has = false;
    std::string r =
        TreeCheckNode(tag_no, e.Child, depth + 1, leaf_depth, levels, child_max, child_has);
    if (!r.empty())
      return r;
    if (e.HasKey) {
      if (!child_has)
        return where + "keyed entry over an empty child";
      if (TreeCompare(tag_no, e.Key.data(), child_max.Key.data()) != 0) {
        return where + "key of entry " + std::to_string(i) + " is not its child's highest key";
      }
    }
    if (i > 0 && child_has && has_max &&
        TreeCompare(tag_no, max.Key.data(), child_max.Key.data()) > 0) {
      return where + "children out of order at " + std::to_string(i);
    }
    if (child_has) {
      max = child_max;
      has_max = true;
    }
  }
  return std::string();
}

std::string TDBFIndexFile::CheckTree(int tag_no) {
  std::vector<std::vector<TIndexNode>> levels;
  int leaf_depth = -1;
  TIndexNodeEntry max;
  bool has_max = false;
  std::string r = TreeCheckNode(tag_no, TreeRoot(tag_no), 0, leaf_depth, levels, max, has_max);
  if (!r.empty() || !TreeSiblings())
    return r;
  for (const std::vector<TIndexNode>& level : levels) {
    for (std::size_t i = 0; i < level.size(); ++i) {
      const std::int32_t left = i == 0 ? -1 : level[i - 1].BlockNo;
      const std::int32_t right = i + 1 == level.size() ? -1 : level[i + 1].BlockNo;
      if (level[i].Left != left || level[i].Right != right) {
        return "node " + std::to_string(level[i].BlockNo) + ": sibling links " +
               std::to_string(level[i].Left) + "/" + std::to_string(level[i].Right) +
               " instead of " + std::to_string(left) + "/" + std::to_string(right);
      }
    }
  }
  return std::string();
}

}  // namespace xb
