// Files written by TMDXFile and TCDXFile: new-file layouts, tags added and dropped,
// and B-trees grown by random inserts with duplicates and shrunk by deletes.

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/cdx_file.h"
#include "dbf/index/index_bytes.h"
#include "dbf/index/index_test_util.h"
#include "dbf/index/mdx_file.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using testing::FakeIndexOwner;
using testing::ReadAll;
using testing::TempDir;

FakeIndexOwner StressOwner(TDBFFormat format) {
  return FakeIndexOwner(
      format, {{"KEYC", 'C', 10}, {"KEYN", 'N', 12, 2}, {"KEYD", 'D', 8}, {"KEYI", 'I', 4}});
}

TEST(MdxWrite, NewFileLayoutAndTagsAddedAndDropped) {
  TempDir dir;
  FakeIndexOwner owner(dfdBaseIV, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 9, 2}, {"DONE", 'L', 1}});
  const std::string path = dir.File("t.mdx");
  {
    TMDXFile f(DefaultFileSystem(), path, &owner, true, {{0, ""}});
    EXPECT_EQ(f.GetIndexCount(), 1);
  }
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(index_bytes::LoadLE32(&bytes[32]), 8u);        // next free page
  EXPECT_EQ(index_bytes::LoadLE32(&bytes[512 + 32]), 4u);  // tag 0's header page
  EXPECT_EQ(bytes[512 + 17], 1);                           // marker of slot 0
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[512 + 36]), 4), "NAME");
  EXPECT_EQ(index_bytes::LoadLE32(&bytes[4 * 512]), 6u);  // root page
  EXPECT_EQ(index_bytes::LoadLE16(&bytes[4 * 512 + 12]), 10);
  EXPECT_EQ(index_bytes::LoadLE16(&bytes[4 * 512 + 18]), 16);  // items padded to 4 bytes
  EXPECT_EQ(index_bytes::LoadLE16(&bytes[4 * 512 + 14]), 63);

  TMDXFile f(DefaultFileSystem(), path, &owner, false, {});
  f.Open();
  ASSERT_EQ(f.GetIndexCount(), 1);
  EXPECT_EQ(f.GetIndexKeyExpression(0), "NAME");
  EXPECT_TRUE(f.GetIndexIsValid(0));
  f.AddIndex(1, "amt", "");
  EXPECT_THROW(f.AddIndex(1, "AMT", ""), EDatabaseError);
  try {
    f.AddIndex(2, "", "");
    ADD_FAILURE() << "an L field got a tag";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Unknown index type for field type L");
  }
  f.DeleteIndex("name");
  try {
    f.DeleteIndex("nothere");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Index nothere not found");
  }
  f.Close();
  f.Open();
  ASSERT_EQ(f.GetIndexCount(), 1);
  EXPECT_EQ(f.GetIndexName(0), "AMT");
  EXPECT_EQ(f.GetIndexKeyType(0), 'N');
  EXPECT_EQ(f.GetIndexKeyLength(0), 12);
}

TEST(CdxWrite, NewFileLayoutAndTagsAddedAndDropped) {
  TempDir dir;
  FakeIndexOwner owner(dfVisualFoxPro,
                       {{"NAME", 'C', 10}, {"QTY", 'I', 4}, {"N", 'N', 8, 2, true}});
  const std::string path = dir.File("t.cdx");
  { TCDXFile f(DefaultFileSystem(), path, &owner, true, {{0, ""}}); }
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 3072u);
  EXPECT_EQ(index_bytes::LoadLE32(&bytes[0]), 1024u);
  EXPECT_EQ(bytes[14], 0xE0);
  EXPECT_EQ(index_bytes::LoadLE16(&bytes[1024]), 3);  // directory: root and leaf
  EXPECT_EQ(index_bytes::LoadLE16(&bytes[1024 + 2]), 1);
  EXPECT_EQ(index_bytes::LoadLE32(&bytes[1536]), 2560u);  // tag root
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[1536 + 512]), 4), "name");
  EXPECT_EQ(index_bytes::LoadLE16(&bytes[2560]), 3);

  TCDXFile f(DefaultFileSystem(), path, &owner, false, {});
  f.Open();
  ASSERT_EQ(f.GetIndexCount(), 1);
  EXPECT_EQ(f.GetIndexName(0), "NAME");
  EXPECT_EQ(f.GetIndexKeyExpression(0), "name");
  EXPECT_EQ(f.GetIndexFilterKind(0), ifkNone);
  EXPECT_TRUE(f.GetIndexIsValid(0));
  f.AddIndex(1, "", "");
  f.AddIndex(2, "", "");
  EXPECT_EQ(f.GetIndexKeyLength(f.GetIndexNo("QTY")), 4);
  EXPECT_EQ(f.GetIndexKeyLength(f.GetIndexNo("N")), 9);  // nullable: marker byte
  EXPECT_TRUE(f.GetIndexNullable(f.GetIndexNo("N")));
  f.DeleteIndex("qty");
  f.Close();
  f.Open();
  ASSERT_EQ(f.GetIndexCount(), 2);
  EXPECT_EQ(f.GetIndexNo("QTY"), -1);
  EXPECT_GE(f.GetIndexNo("N"), 0);
}

// Key bytes of the stress values, per format.
TBytes KeyOf(bool mdx, int field, int v) {
  TBytes k;
  auto order_double = [&](double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    bits = (bits >> 63) ? ~bits : (bits | (1ull << 63));
    for (int i = 7; i >= 0; --i)
      k.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  };
  switch (field) {
    case 0: {
      char s[16];
      std::snprintf(s, sizeof s, "K%08d ", v);
      k.assign(s, s + 10);
      break;
    }
    case 1:
      if (mdx) {
        const TDBaseNumeric n =
            TDBFIndexFile::BCDToDBaseNumeric(StrToBCD(std::to_string((v - 20000) / 100.0)));
        k.assign(n.Bytes, n.Bytes + 12);
      } else {
        order_double((v - 20000) / 100.0);
      }
      break;
    case 2:
      if (mdx) {
        const double d = 2451545.0 + v;
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i)
          k.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      } else {
        order_double(2451545.0 + v);
      }
      break;
    default: {
      const std::uint32_t u = static_cast<std::uint32_t>(v - 30000) ^ 0x80000000u;
      for (int i = 3; i >= 0; --i)
        k.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
      break;
    }
  }
  return k;
}

void Stress(bool mdx) {
  TempDir dir;
  FakeIndexOwner owner = StressOwner(mdx ? dfdBaseVII : dfVisualFoxPro);
  const std::string path = dir.File(mdx ? "s.mdx" : "s.cdx");
  std::unique_ptr<TDBFIndexFile> f;
  const TIndexFieldArray fields = {{0, ""}, {1, ""}, {2, ""}, {3, ""}};
  if (mdx) {
    f = std::make_unique<TMDXFile>(DefaultFileSystem(), path, &owner, true, fields);
  } else {
    f = std::make_unique<TCDXFile>(DefaultFileSystem(), path, &owner, true, fields);
  }
  ASSERT_EQ(f->GetIndexCount(), 4);
  // 100 000 keys over the four tags, random order, about four records per value.
  constexpr int kPerTag = 25000;
  std::mt19937 rng(12345);
  std::vector<int> value(kPerTag + 1);
  for (int r = 1; r <= kPerTag; ++r)
    value[r] = static_cast<int>(rng() % (kPerTag / 4));
  std::vector<int> order(kPerTag);
  for (int i = 0; i < kPerTag; ++i)
    order[i] = i + 1;
  for (int tag = 0; tag < 4; ++tag) {
    std::shuffle(order.begin(), order.end(), rng);
    for (int r : order)
      f->Add(tag, r, KeyOf(mdx, tag, value[r]).data());
  }

  // Tags by field: a CDX lists its tags in directory (name) order after a reopen.
  const char* names[] = {"KEYC", "KEYN", "KEYD", "KEYI"};
  auto verify = [&](const std::vector<bool>& present) {
    for (int field = 0; field < 4; ++field) {
      SCOPED_TRACE(names[field]);
      const int tag = f->GetIndexNo(names[field]);
      ASSERT_GE(tag, 0);
      ASSERT_EQ(f->CheckTree(tag), "");
      std::vector<TIndexNodeEntry> entries;
      f->GetTagEntries(tag, entries);
      std::vector<bool> seen(kPerTag + 1, false);
      int last_value = -1;
      for (const TIndexNodeEntry& e : entries) {
        ASSERT_TRUE(e.RecNo >= 1 && e.RecNo <= kPerTag && present[e.RecNo] && !seen[e.RecNo]);
        seen[e.RecNo] = true;
        ASSERT_GE(value[e.RecNo], last_value);
        last_value = value[e.RecNo];
        ASSERT_EQ(e.Key, KeyOf(mdx, field, value[e.RecNo]));
      }
      EXPECT_EQ(static_cast<std::size_t>(std::count(present.begin(), present.end(), true)),
                entries.size());
      // Every present record is found under its key; a removed one is not.
      for (int r = 1; r <= kPerTag; r += 97) {
        const TBytes key = KeyOf(mdx, field, value[r]);
        bool found = false;
        TDBFPath first(f->FindFirstEntry(tag, key.data(), found));
        std::vector<int> list;
        if (found) {
          TDBFPath last(f->GetEqualRightEntry(first.get(), tag, found, key.data()));
          f->FillListByEntries(first.get(), last.get(), list, tag);
        }
        EXPECT_EQ(std::find(list.begin(), list.end(), r) != list.end(),
                  static_cast<bool>(present[r]))
            << "record " << r;
      }
    }
  };
  std::vector<bool> present(kPerTag + 1, true);
  present[0] = false;
  verify(present);

  // Delete half of the records, then reopen from the file and check again.
  std::shuffle(order.begin(), order.end(), rng);
  for (int i = 0; i < kPerTag / 2; ++i) {
    const int r = order[i];
    for (int field = 0; field < 4; ++field) {
      f->Delete(f->GetIndexNo(names[field]), r, KeyOf(mdx, field, value[r]).data());
    }
    present[r] = false;
  }
  // A pair that is not in the tag changes nothing.
  f->Delete(f->GetIndexNo("KEYC"), order[0], KeyOf(mdx, 0, value[order[0]]).data());
  f->Close();
  f->Open();
  verify(present);

  f->ZapIndex();
  f->Close();
  f->Open();
  for (int tag = 0; tag < 4; ++tag) {
    std::vector<TIndexNodeEntry> entries;
    f->GetTagEntries(tag, entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(f->CheckTree(tag), "");
  }
}

// 60-byte text keys beside integer tags: distinct keys that store nearly all their bytes
// mixed with runs of equal and near-equal keys that store one byte or none (long shared
// prefixes, trailing blanks). Such a leaf holds entries of very different sizes, so a
// split in the middle by count can leave one half too big for a node.
TEST(CdxWrite, LongSimilarKeysBesideIntegerTagsSplitAndMerge) {
  TempDir dir;
  FakeIndexOwner owner(dfVisualFoxPro, {{"NAME", 'C', 60}, {"ID", 'I', 4}, {"SEQ", 'I', 4}});
  const std::string path = dir.File("l.cdx");
  TCDXFile f(DefaultFileSystem(), path, &owner, true, {{0, ""}, {1, ""}, {2, ""}});
  constexpr int kRecords = 3000;
  std::mt19937 rng(4711);
  auto name_key = [](int r) {
    std::string key;
    if (r % 4 == 0) {
      std::mt19937 own(static_cast<std::uint32_t>(r));
      for (int i = 0; i < 60; ++i)
        key += static_cast<char>('A' + own() % 26);
    } else {
      key = std::string(44, 'M') + std::to_string(r % 37);  // runs of equal keys too
    }
    key.resize(60, ' ');
    return TBytes(key.begin(), key.end());
  };
  auto int_key = [](int v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    return TBytes{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                  static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  };
  auto key_of = [&](int tag, int r) {
    return tag == 0 ? name_key(r) : int_key(tag == 1 ? r : kRecords - r);
  };
  const char* names[] = {"NAME", "ID", "SEQ"};
  std::vector<bool> present(kRecords + 1, false);
  auto verify = [&](const std::string& when) {
    for (int field = 0; field < 3; ++field) {
      SCOPED_TRACE(when + " " + names[field]);
      const int tag = f.GetIndexNo(names[field]);
      ASSERT_GE(tag, 0);
      EXPECT_EQ(f.CheckTree(tag), "");
      std::vector<TIndexNodeEntry> entries;
      f.GetTagEntries(tag, entries);
      std::vector<int> expected;
      for (int r = 1; r <= kRecords; ++r) {
        if (present[r])
          expected.push_back(r);
      }
      std::vector<int> got;
      for (const TIndexNodeEntry& e : entries) {
        ASSERT_EQ(e.Key, key_of(field, e.RecNo)) << "record " << e.RecNo;
        got.push_back(e.RecNo);
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
    }
  };
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i)
    order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  for (int r : order) {
    for (int field = 0; field < 3; ++field)
      f.Add(f.GetIndexNo(names[field]), r, key_of(field, r).data());
    present[r] = true;
  }
  verify("after inserts");
  // Delete two records in three, insert half of them again, then read back from the file.
  std::shuffle(order.begin(), order.end(), rng);
  for (int i = 0; i < kRecords * 2 / 3; ++i) {
    for (int field = 0; field < 3; ++field) {
      f.Delete(f.GetIndexNo(names[field]), order[i], key_of(field, order[i]).data());
    }
    present[order[i]] = false;
  }
  verify("after deletes");
  for (int i = 0; i < kRecords / 3; ++i) {
    for (int field = 0; field < 3; ++field) {
      f.Add(f.GetIndexNo(names[field]), order[i], key_of(field, order[i]).data());
    }
    present[order[i]] = true;
  }
  f.Close();
  f.Open();
  verify("reopened");
}

// ---------------------------------------------------------------- bulk build

using Entry = std::pair<TBytes, int>;  // key, record number

// Entries handed to BuildTag one by one.
class ListSource : public TIndexEntrySource {
 public:
  explicit ListSource(const std::vector<Entry>& entries) : entries_(entries) {}
  bool Next(const std::uint8_t*& key, std::int32_t& rec_no) override {
    if (at_ == entries_.size())
      return false;
    key = entries_[at_].first.data();
    rec_no = entries_[at_].second;
    ++at_;
    return true;
  }

 private:
  const std::vector<Entry>& entries_;
  std::size_t at_ = 0;
};

// The entries in the tag's stored order, equal keys by record number.
std::vector<Entry> InTagOrder(TDBFIndexFile& f, int tag, std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const int c = f.CompareTagKeys(tag, a.first.data(), b.first.data());
    return c != 0 ? c < 0 : a.second < b.second;
  });
  return entries;
}

void BuildFrom(TDBFIndexFile& f, int tag, const std::vector<Entry>& entries) {
  const std::vector<Entry> sorted = InTagOrder(f, tag, entries);
  ListSource source(sorted);
  f.BuildTag(tag, source);
}

// Levels from the root to the leftmost leaf.
int Depth(TDBFIndexFile& f, int tag) {
  TDBFPath leaf(f.GetLeftmostEntry(tag));
  int depth = 0;
  for (PDBFLinkedListEntry p = LinkedListRoot(leaf.get()); p != nullptr; p = p->Child)
    ++depth;
  return depth;
}

// The tag holds the same (key, record number) pairs in the same order in both files.
// (A CDX file lists its tags by name after a reopen: each file's own tag number.)
void ExpectSameTag(TDBFIndexFile& built, int tag, TDBFIndexFile& inserted, int inserted_tag) {
  EXPECT_EQ(built.CheckTree(tag), "");
  std::vector<TIndexNodeEntry> a, b;
  built.GetTagEntries(tag, a);
  inserted.GetTagEntries(inserted_tag, b);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].Key, b[i].Key) << "entry " << i;
    ASSERT_EQ(a[i].RecNo, b[i].RecNo) << "entry " << i;
  }
}

std::unique_ptr<TDBFIndexFile> NewIndex(bool mdx, const std::string& path, FakeIndexOwner& owner,
                                        const TIndexFieldArray& fields) {
  if (mdx)
    return std::make_unique<TMDXFile>(DefaultFileSystem(), path, &owner, true, fields);
  return std::make_unique<TCDXFile>(DefaultFileSystem(), path, &owner, true, fields);
}

// C, N, D and I tags with about four records per key, built in bulk, against the same
// entries inserted one by one in random order: equal trees of three levels and more, read
// back after a reopen, and inserts and deletes through the normal path keep them sound.
void BuildMatchesInserts(bool mdx) {
  TempDir dir;
  FakeIndexOwner owner = StressOwner(mdx ? dfdBaseVII : dfVisualFoxPro);
  const TIndexFieldArray fields = {{0, ""}, {1, ""}, {2, ""}, {3, ""}};
  auto built = NewIndex(mdx, dir.File(mdx ? "b.mdx" : "b.cdx"), owner, fields);
  auto inserted = NewIndex(mdx, dir.File(mdx ? "i.mdx" : "i.cdx"), owner, fields);
  constexpr int kRecords = 20000;
  std::mt19937 rng(2024);
  std::vector<int> value(kRecords + 1);
  for (int r = 1; r <= kRecords; ++r)
    value[r] = static_cast<int>(rng() % (kRecords / 4));
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i)
    order[i] = i + 1;
  const char* names[] = {"KEYC", "KEYN", "KEYD", "KEYI"};
  for (int field = 0; field < 4; ++field) {
    SCOPED_TRACE(names[field]);
    const int tag = built->GetIndexNo(names[field]);
    std::vector<Entry> entries;
    for (int r = 1; r <= kRecords; ++r)
      entries.emplace_back(KeyOf(mdx, field, value[r]), r);
    BuildFrom(*built, tag, entries);
    std::shuffle(order.begin(), order.end(), rng);
    for (int r : order)
      inserted->Add(tag, r, KeyOf(mdx, field, value[r]).data());
    ExpectSameTag(*built, tag, *inserted, tag);
    EXPECT_GE(Depth(*built, tag), 3);
  }
  built->Close();
  built->Open();
  // Both files change alike: a third of the records go, a few new ones come.
  std::shuffle(order.begin(), order.end(), rng);
  for (int field = 0; field < 4; ++field) {
    SCOPED_TRACE(names[field]);
    const int tag = built->GetIndexNo(names[field]);
    const int other = inserted->GetIndexNo(names[field]);
    ExpectSameTag(*built, tag, *inserted, other);
    for (int i = 0; i < kRecords / 3; ++i) {
      const TBytes key = KeyOf(mdx, field, value[order[i]]);
      built->Delete(tag, order[i], key.data());
      inserted->Delete(other, order[i], key.data());
    }
    for (int r = kRecords + 1; r <= kRecords + 500; ++r) {
      const TBytes key = KeyOf(mdx, field, static_cast<int>(rng() % (kRecords / 4)));
      built->Add(tag, r, key.data());
      inserted->Add(other, r, key.data());
    }
    ExpectSameTag(*built, tag, *inserted, other);
  }
}

TEST(MdxWrite, BulkBuildMatchesInsertsAndStaysMaintainable) {
  BuildMatchesInserts(true);
}
TEST(CdxWrite, BulkBuildMatchesInsertsAndStaysMaintainable) {
  BuildMatchesInserts(false);
}

// Compressed leaves whose entries range from a byte to a whole 60-byte key: the nodes
// are cut where the packing says, not by count.
TEST(CdxWrite, BulkBuildOfKeysOfVeryDifferentPackedSizes) {
  TempDir dir;
  FakeIndexOwner owner(dfVisualFoxPro, {{"NAME", 'C', 60}});
  auto built = NewIndex(false, dir.File("b.cdx"), owner, {{0, ""}});
  auto inserted = NewIndex(false, dir.File("i.cdx"), owner, {{0, ""}});
  std::vector<Entry> entries;
  for (int r = 1; r <= 6000; ++r) {
    std::string key;
    if (r % 4 == 0) {
      std::mt19937 own(static_cast<std::uint32_t>(r));
      for (int i = 0; i < 60; ++i)
        key += static_cast<char>('A' + own() % 26);
    } else {
      key = std::string(44, 'M') + std::to_string(r % 37);
    }
    key.resize(60, ' ');
    entries.emplace_back(TBytes(key.begin(), key.end()), r);
    inserted->Add(0, r, entries.back().first.data());
  }
  BuildFrom(*built, 0, entries);
  ExpectSameTag(*built, 0, *inserted, 0);
  EXPECT_GE(Depth(*built, 0), 3);
}

// Patches the key format byte of every tag of a new version 2 MDX file.
void SetKeyFormat(const std::string& path, const std::vector<std::uint8_t>& formats) {
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  for (std::size_t tag = 0; tag < formats.size(); ++tag) {
    const std::uint32_t header_page = index_bytes::LoadLE32(&bytes[512 + 32 * (tag + 1)]);
    xb::testing::SetByte(path, header_page * 512ull + 8, formats[tag]);
  }
}

// A descending tag is built in its stored (descending) order, equal keys still by
// record number; a unique tag keeps the first record of a key, as inserts do.
TEST(MdxWrite, BulkBuildOfDescendingAndUniqueTags) {
  TempDir dir;
  FakeIndexOwner owner(dfdBaseIV, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 12, 2}});
  const TIndexFieldArray fields = {{0, "NAME_D"}, {1, "AMT_D"}, {0, "NAME_U"}};
  std::vector<std::unique_ptr<TDBFIndexFile>> files;
  for (const char* name : {"b.mdx", "i.mdx"}) {
    { TMDXFile make(DefaultFileSystem(), dir.File(name), &owner, true, fields); }
    SetKeyFormat(dir.File(name), {0x18, 0x18, 0x50});
    files.push_back(std::make_unique<TMDXFile>(DefaultFileSystem(), dir.File(name), &owner, false,
                                               TIndexFieldArray{}));
    files.back()->Open();
  }
  TDBFIndexFile& built = *files[0];
  TDBFIndexFile& inserted = *files[1];
  ASSERT_TRUE(built.GetIndexIsDescending(0) && built.GetIndexIsDescending(1));
  ASSERT_TRUE(built.GetIndexIsUnique(2));
  for (int tag = 0; tag < 3; ++tag) {
    SCOPED_TRACE(built.GetIndexName(tag));
    std::vector<Entry> entries;
    for (int r = 1; r <= 3000; ++r) {
      const int v = (r * 37) % 700;
      entries.emplace_back(KeyOf(true, tag == 1 ? 1 : 0, v), r);
      inserted.Add(tag, r, entries.back().first.data());
    }
    BuildFrom(built, tag, entries);
    ExpectSameTag(built, tag, inserted, tag);
    std::vector<TIndexNodeEntry> got;
    built.GetTagEntries(tag, got);
    if (tag == 2) {
      ASSERT_EQ(got.size(), 700u);
      EXPECT_EQ(got.front().RecNo, 700);  // (700 * 37) % 700 == 0: the first record of key 0
    } else {
      ASSERT_EQ(got.size(), 3000u);
      EXPECT_EQ(got.front().Key, KeyOf(true, tag == 1 ? 1 : 0, 699));  // the highest first
    }
  }
}

TEST(CdxWrite, BulkBuildRefusesMisuseAndBuildsEmptyTags) {
  TempDir dir;
  FakeIndexOwner owner(dfVisualFoxPro, {{"NAME", 'C', 10}});
  auto f = NewIndex(false, dir.File("m.cdx"), owner, {{0, ""}});
  const std::vector<Entry> none;
  ListSource empty(none);
  f->BuildTag(0, empty);
  EXPECT_EQ(f->CheckTree(0), "");
  EXPECT_EQ(f->CountTagEntries(0), 0);

  auto key = [](const char* s) {
    std::string k(s);
    k.resize(10, ' ');
    return TBytes(k.begin(), k.end());
  };
  // Out of order: a lower key after a higher one, an equal key of a lower record.
  for (const std::vector<Entry>& wrong : {std::vector<Entry>{{key("B"), 1}, {key("A"), 2}},
                                          std::vector<Entry>{{key("A"), 2}, {key("A"), 1}}}) {
    f->ZapIndex();
    ListSource source(wrong);
    EXPECT_THROW(f->BuildTag(0, source), EAssertionFailed);
  }
  f->ZapIndex();
  f->Add(0, 1, key("A").data());
  const std::vector<Entry> more = {{key("B"), 2}};
  ListSource source(more);
  EXPECT_THROW(f->BuildTag(0, source), EAssertionFailed);  // the tag is not empty
}

TEST(MdxWrite, RandomInsertsAndDeletesKeepTheTreesSound) {
  Stress(true);
}
TEST(CdxWrite, RandomInsertsAndDeletesKeepTheTreesSound) {
  Stress(false);
}

}  // namespace
}  // namespace xb
