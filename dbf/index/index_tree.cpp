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
      TreeReadNode(tag_no, node->BlockNo, n);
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
        TreeReadNode(tag_no, node->BlockNo, n);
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

PDBFLinkedListEntry TDBFIndexFile::TreeEnd(int tag_no, bool rightmost) {
  TDBFPath path(NewPathNode(nullptr, TreeRoot(tag_no)));
  PDBFLinkedListEntry node = path.get();
  TIndexNode n;
  for (;;) {
    TreeReadNode(tag_no, node->BlockNo, n);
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
  TreeReadNode(tag_no, from->BlockNo, n);
  std::int32_t child = n.Entries[from->EntryNo].Child;
  for (PDBFLinkedListEntry c = from->Child; c != nullptr; c = c->Child) {
    c->BlockNo = child;
    TreeReadNode(tag_no, c->BlockNo, n);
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
      TreeReadNode(tag_no, cur->BlockNo, n);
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
    TreeReadNode(tag_no, result->BlockNo, n);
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
    TreeReadNode(tag_no, probe->BlockNo, next);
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
    TreeReadNode(tag_no, p->BlockNo, n);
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
  bool found = false;
  TDBFPath first(TreeFind(nullptr, 0, found, key, tag_no));
  TDBFPath path;
  if (found) {
    if (TreeUnique(tag_no))
      return;  // a unique tag keeps the first record of a key
    // Equal keys stay in record-number order (real files keep them so, and their readers
    // find an entry to delete by key and record number): the new entry goes before the
    // first equal key of a higher record number, or behind the last equal key.
    path.Reset(CloneLinkedList(first.get()));
    TIndexNode n;
    for (;;) {
      TreeReadNode(tag_no, path->BlockNo, n);
      const int size = static_cast<int>(n.Entries.size());
      int i = std::max(path->EntryNo, 0);
      while (i < size && TreeEqual(tag_no, n.Entries[i], key) && n.Entries[i].RecNo < rec_no)
        ++i;
      if (i < size) {
        path->EntryNo = i;
        break;
      }
      TDBFPath probe(CloneLinkedList(path.get()));
      probe->EntryNo = size - 1;
      bool next_leaf = TreeStep(probe.get(), tag_no, true);
      if (next_leaf) {
        TIndexNode next;
        TreeReadNode(tag_no, probe->BlockNo, next);
        const TIndexNodeEntry& e = next.Entries[probe->EntryNo];
        next_leaf = TreeEqual(tag_no, e, key) && e.RecNo < rec_no;
      }
      if (!next_leaf) {
        path->EntryNo = size;  // behind the last entry of this leaf
        break;
      }
      path = std::move(probe);
    }
  } else {
    path = std::move(first);
  }
  TIndexNodeEntry entry;
  entry.Key.assign(key, key + TreeKeyLength(tag_no));
  entry.RecNo = rec_no;
  TreeInsert(path.get(), tag_no, std::move(entry));
  TreeKeyStored(tag_no);
}

void TDBFIndexFile::TreeInsert(PDBFLinkedListEntry path, int tag_no, TIndexNodeEntry entry) {
  XB_ASSERT_MSG(path != nullptr, "insertion path without a block");
  TIndexNode& n = insert_node_;
  TreeReadNode(tag_no, path->BlockNo, n);
  const int size = static_cast<int>(n.Entries.size());
  const int pos = std::clamp(path->EntryNo, 0, size);
  n.Entries.insert(n.Entries.begin() + pos, std::move(entry));
  if (TreeNodeFits(tag_no, n)) {
    TreeWriteNode(tag_no, n);
    if (pos == size)
      TreePropagateMax(path, tag_no, n.Entries.back());
    return;
  }
  TreeSplit(path, tag_no, n, pos);
}

void TDBFIndexFile::TreeSplit(PDBFLinkedListEntry path, int tag_no, TIndexNode& node,
                              int insert_pos) {
  const int count = static_cast<int>(node.Entries.size());
  XB_ASSERT_MSG(count >= 2, "index node split with fewer than two entries");
  TIndexNode lower = node;
  TIndexNode upper = node;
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
    n.BlockNo = TreeNewBlock(tag_no);
    TIndexNode fresh;
    TreeReadNode(tag_no, n.BlockNo, fresh);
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
  TreeWriteNode(tag_no, upper);
  TreeWriteNode(tag_no, lower);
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
    TreeWriteNode(tag_no, root);
    if (root.BlockNo != old_block)
      TreeSetRoot(tag_no, root.BlockNo);
    return;
  }
  TreeReplaceChild(path->Parent, tag_no, lower_link, upper_link);
}

void TDBFIndexFile::TreeReplaceChild(PDBFLinkedListEntry parent, int tag_no,
                                     const TIndexNodeEntry& lower, const TIndexNodeEntry& upper) {
  TIndexNode p;
  TreeReadNode(tag_no, parent->BlockNo, p);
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
    TreeWriteNode(tag_no, p);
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
    TIndexNode p;
    TreeReadNode(tag_no, par->BlockNo, p);
    XB_ASSERT(par->EntryNo >= 0 && par->EntryNo < static_cast<int>(p.Entries.size()));
    TIndexNodeEntry& e = p.Entries[par->EntryNo];
    XB_ASSERT_MSG(e.Child == c->BlockNo, "index path does not match its parent node");
    if (e.HasKey && (e.Key != max.Key || e.RecNo != max.RecNo)) {
      e.Key = max.Key;
      e.RecNo = max.RecNo;
      if (!TreeNodeFits(tag_no, p))
        throw EDatabaseError("Error compressing node");
      TreeWriteNode(tag_no, p);
    }
    if (par->EntryNo != static_cast<int>(p.Entries.size()) - 1)
      break;
  }
}

void TDBFIndexFile::TreeSetSiblingLink(int tag_no, std::int32_t block_no, bool left,
                                       std::int32_t value) {
  TIndexNode n;
  TreeReadNode(tag_no, block_no, n);
  (left ? n.Left : n.Right) = value;
  TreeWriteNode(tag_no, n);
}

void TDBFIndexFile::TreeDelete(int tag_no, int rec_no, const std::uint8_t* key) {
  bool found = false;
  TDBFPath p(TreeFind(nullptr, 0, found, key, tag_no));
  if (!found)
    return;
  TIndexNode& n = equal_node_;
  for (;;) {
    TreeReadNode(tag_no, p->BlockNo, n);
    const int size = static_cast<int>(n.Entries.size());
    int i = std::max(p->EntryNo, 0);
    for (; i < size && TreeEqual(tag_no, n.Entries[i], key); ++i) {
      if (n.Entries[i].RecNo == rec_no) {
        TreeRemove(p.get(), tag_no, i);
        return;
      }
    }
    if (i < size)
      return;  // the pair is not in the tag
    p->EntryNo = size - 1;
    if (!TreeStep(p.get(), tag_no, true))
      return;
  }
}

bool TDBFIndexFile::HasEntry(int tag_no, int rec_no, const std::uint8_t* key) {
  bool found = false;
  TDBFPath p(TreeFind(nullptr, 0, found, key, tag_no));
  if (!found)
    return false;
  TIndexNode n;
  for (;;) {
    TreeReadNode(tag_no, p->BlockNo, n);
    const int size = static_cast<int>(n.Entries.size());
    int i = std::max(p->EntryNo, 0);
    for (; i < size && TreeEqual(tag_no, n.Entries[i], key); ++i) {
      if (n.Entries[i].RecNo == rec_no)
        return true;
    }
    if (i < size)
      return false;
    p->EntryNo = size - 1;
    if (!TreeStep(p.get(), tag_no, true))
      return false;
  }
}

void TDBFIndexFile::TreeRemove(PDBFLinkedListEntry path, int tag_no, int entry_no) {
  TIndexNode n;
  TreeReadNode(tag_no, path->BlockNo, n);
  const int size = static_cast<int>(n.Entries.size());
  XB_ASSERT(entry_no >= 0 && entry_no < size);
  const bool was_last = entry_no == size - 1;
  n.Entries.erase(n.Entries.begin() + entry_no);
  if (n.Entries.empty()) {
    if (path->Parent == nullptr) {
      n.Leaf = true;  // an empty tree: the root becomes an empty leaf
      TreeWriteNode(tag_no, n);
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
    TreeWriteNode(tag_no, n);
    TreePropagateMax(path, tag_no, max);
    return;
  }
  TreeWriteNode(tag_no, n);
  if (was_last && n.Entries.back().HasKey)
    TreePropagateMax(path, tag_no, n.Entries.back());
}

// ---------------------------------------------------------------- inspection

bool TDBFIndexFile::GetPathEntry(PDBFLinkedListEntry path, int tag_no, TIndexNodeEntry& entry) {
  PDBFLinkedListEntry leaf = LinkedListLeaf(path);
  TIndexNode n;
  TreeReadNode(tag_no, leaf->BlockNo, n);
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
  TreeReadNode(tag_no, block_no, n);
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
