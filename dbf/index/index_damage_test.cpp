// Index files damaged inside their nodes, as fuzzing found them: reading a tag raises the
// room's error naming the node instead of reading past its data or shifting past 64 bits.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/cdx_file.h"
#include "dbf/index/index_test_util.h"
#include "dbf/index/mdx_file.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using testing::FakeIndexOwner;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// A CDX with tag NAME holding two keys in its root leaf; returns the leaf's file offset.
std::int32_t WriteTwoKeyCdx(const std::string& path, FakeIndexOwner& owner) {
  TCDXFile f(DefaultFileSystem(), path, &owner, true, {{0, ""}});
  f.Add(0, 1, reinterpret_cast<const std::uint8_t*>("ALPHA     "));
  f.Add(0, 2, reinterpret_cast<const std::uint8_t*>("BRAVO     "));
  TDBFPath first(f.GetLeftmostEntry(0));
  return LinkedListLeaf(first.get())->BlockNo;
}

TEST(CdxDamage, LeafBitCountsPastTheEntryAreRefused) {
  struct Case {
    const char* what;
    int offset;  // in the leaf node
    std::uint8_t value;
  };
  const Case cases[] = {
      {"record bits", 20, 200},
      {"duplicate bits", 21, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    FakeIndexOwner owner(dfFoxPro2, {{"NAME", 'C', 10}});
    const std::string path = dir.File("t.cdx");
    const std::int32_t leaf = WriteTwoKeyCdx(path, owner);
    testing::SetByte(path, static_cast<std::uint64_t>(leaf + c.offset), c.value);
    const std::vector<std::uint8_t> node = testing::ReadAll(path);
    const std::uint8_t* p = node.data() + leaf;
    const std::string message = "CDX leaf " + std::to_string(leaf) + ": " + std::to_string(p[20]) +
                                " record and " + std::to_string(p[21]) + " duplicate bits in " +
                                std::to_string(p[23]) + "-byte entries";

    TCDXFile f(DefaultFileSystem(), path, &owner, false, {});
    f.Open();
    std::vector<TIndexNodeEntry> entries;
    EXPECT_THAT([&] { f.GetTagEntries(0, entries); },
                ThrowsMessage<EAssertionFailed>(HasSubstr(message)));
  }
}

// A CDX root turned into an interior node whose child is the root itself: walking and
// searching stop at the depth no real tree reaches instead of descending until memory runs out.
TEST(CdxDamage, InteriorNodeLeadingBackToItselfIsRefused) {
  testing::TempDir dir;
  FakeIndexOwner owner(dfFoxPro2, {{"NAME", 'C', 10}});
  const std::string path = dir.File("t.cdx");
  const std::int32_t root = WriteTwoKeyCdx(path, owner);
  std::vector<std::uint8_t> bytes = testing::ReadAll(path);
  std::uint8_t* node = bytes.data() + root;
  std::fill(node, node + 512, std::uint8_t{0});
  node[0] = 1;                                         // root, not a leaf
  node[2] = 1;                                         // one entry
  std::fill(node + 4, node + 12, std::uint8_t{0xFF});  // no siblings
  std::memcpy(node + 12, "BRAVO     ", 10);
  node[12 + 10 + 3] = 2;       // record 2, big-endian
  for (int i = 0; i < 4; ++i)  // child: this node, big-endian
    node[12 + 14 + i] = static_cast<std::uint8_t>(root >> (8 * (3 - i)));
  testing::WriteAll(path, bytes);
  const std::string message = "index tree deeper than 64 levels at node " + std::to_string(root);

  TCDXFile f(DefaultFileSystem(), path, &owner, false, {});
  f.Open();
  std::vector<TIndexNodeEntry> entries;
  EXPECT_THAT([&] { f.GetTagEntries(0, entries); },
              ThrowsMessage<EAssertionFailed>(HasSubstr(message)));
  bool found = false;
  EXPECT_THAT([&] { TDBFPath p(f.FindFirstEntry(0, bytes.data() + root + 12, found)); },
              ThrowsMessage<EAssertionFailed>(HasSubstr(message)));
}

// An MDX node count so large that count times item length overflows an int used to pass
// the bounds check as a negative product.
TEST(MdxDamage, NodeCountPastTheNodeIsRefused) {
  testing::TempDir dir;
  FakeIndexOwner owner(dfdBaseIV, {{"NAME", 'C', 10}});
  const std::string path = dir.File("t.mdx");
  std::int32_t page = 0;
  {
    TMDXFile f(DefaultFileSystem(), path, &owner, true, {{0, ""}});
    f.Add(0, 1, reinterpret_cast<const std::uint8_t*>("ALPHA     "));
    TDBFPath first(f.GetLeftmostEntry(0));
    page = LinkedListLeaf(first.get())->BlockNo;
  }
  const std::uint64_t node = static_cast<std::uint64_t>(page) * 512;
  testing::SetByte(path, node + 3, 0x08);  // count 0x08000001: times 16 wraps below zero

  TMDXFile f(DefaultFileSystem(), path, &owner, false, {});
  f.Open();
  std::vector<TIndexNodeEntry> entries;
  EXPECT_THAT([&] { f.GetTagEntries(0, entries); },
              ThrowsMessage<EAssertionFailed>(
                  HasSubstr("MDX node " + std::to_string(page) + " holds 134217729 entries")));
}

}  // namespace
}  // namespace xb
