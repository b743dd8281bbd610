// Real MDX and CDX files made by other programs: every tag opens, walks in order with
// every record once, and answers equality and range lookups as a walk does.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "dbf/index/cdx_file.h"
#include "dbf/index/index_test_util.h"
#include "dbf/index/mdx_file.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using testing::CorpusDir;
using testing::FakeIndexOwner;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Both paths are relative to the corpus directory, and `format` also decides in OpenCase whether
// the index is read as MDX or CDX. Rows that leave `stale` out get false.
struct IndexCase {
  const char* table;
  const char* index;
  TDBFFormat format;
  bool stale = false;  // keys do not match the table (a known damaged file)
};

// Other tests pick rows by position: 0 is TAGS4, 3 is UPD4, 5 is many_tags and 8 is vfp_types. Add
// new rows after those, or change the subscripts with them.
const IndexCase kCases[] = {
    {"xbase64-made/TAGS4.DBF", "xbase64-made/TAGS4.MDX", dfdBaseIV},
    {"xbase64-made/MEMO4.DBF", "xbase64-made/MEMO4.MDX", dfdBaseIV},
    {"xbase64-made/BIG4.DBF", "xbase64-made/BIG4.MDX", dfdBaseIV},
    {"xbase64-made/UPD4.DBF", "xbase64-made/UPD4.MDX", dfdBaseIV},
    {"dbasellc__dBASEPlusGettingStarted_2_8_Samples/Data/engineer.dbf",
     "dbasellc__dBASEPlusGettingStarted_2_8_Samples/Data/engineer.MDX", dfdBaseVII},
    {"harbour-made/many_tags.dbf", "harbour-made/many_tags.cdx", dfFoxPro2},
    {"harbour-made/fox2_plain.dbf", "harbour-made/fox2_plain.cdx", dfFoxPro2},
    {"harbour-made/fox2_memo.dbf", "harbour-made/fox2_memo.cdx", dfFoxPro2},
    {"harbour-made/vfp_types.dbf", "harbour-made/vfp_types.cdx", dfVisualFoxPro},
    {"harbour-made/vfp_nulls.dbf", "harbour-made/vfp_nulls.cdx", dfVisualFoxPro},
    {"harbour-made/six_memo.dbf", "harbour-made/six_memo.cdx", dfFoxPro2},
    {"harbour-made/big.dbf", "harbour-made/big.cdx", dfVisualFoxPro},
    {"luads__php-xbase/tests/Resources/foxpro/issue115.dbf",
     "luads__php-xbase/tests/Resources/foxpro/issue115.cdx", dfVisualFoxPro, true},
    {"Valentin-Kaiser__go-dbase/examples/test_data/database/EXPENSES.DBC",
     "Valentin-Kaiser__go-dbase/examples/test_data/database/EXPENSES.DCX", dfVisualFoxPro},
    {"Valentin-Kaiser__go-dbase/examples/test_data/database/employees.DBF",
     "Valentin-Kaiser__go-dbase/examples/test_data/database/employees.CDX", dfVisualFoxPro},
    {"Valentin-Kaiser__go-dbase/examples/test_data/database/expense details.DBF",
     "Valentin-Kaiser__go-dbase/examples/test_data/database/expense details.CDX", dfVisualFoxPro},
    {"albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/employees.dbf",
     "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/employees.cdx",
     dfVisualFoxPro},
    {"albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/payments.dbf",
     "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/payments.cdx",
     dfVisualFoxPro},
    {"infused__dbf/fixtures/foxprodb/FOXPRO-DB-TEST.DBC",
     "infused__dbf/fixtures/foxprodb/FOXPRO-DB-TEST.DCX", dfVisualFoxPro},
    {"infused__dbf/fixtures/foxprodb/contacts.dbf", "infused__dbf/fixtures/foxprodb/contacts.CDX",
     dfVisualFoxPro},
    {"infused__dbf/fixtures/foxprodb/calls.dbf", "infused__dbf/fixtures/foxprodb/calls.CDX",
     dfVisualFoxPro},
    {"infused__dbf/fixtures/foxprodb/types.dbf", "infused__dbf/fixtures/foxprodb/types.CDX",
     dfVisualFoxPro},
};

// An index file opened on a private copy (the corpus is read-only).
struct Opened {
  // Members are destroyed in reverse order, so `file` goes first, while the owner it points to and
  // the directory holding its copy still exist. Reordering them would leave the index with a
  // dangling owner pointer during its destruction.
  TempDir dir;
  std::unique_ptr<FakeIndexOwner> owner;
  std::unique_ptr<TDBFIndexFile> file;
};

// Table names in the corpus can differ in case from the ones written above. The exact path wins;
// otherwise the parent directory is scanned for a name that differs only in case. With no match
// the path comes back unchanged, and a missing parent directory makes the iterator throw.
std::string FindCaseInsensitive(const std::filesystem::path& p) {
  if (std::filesystem::exists(p))
    return p.string();
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
    if (SameNameIgnoringCase(e.path().filename().string(), p.filename().string())) {
      return e.path().string();
    }
  }
  return p.string();
}

// The table is read into a fake owner that supplies records and fields to the index. The index
// bytes are copied under their own file name into the temporary directory, and only that copy is
// opened. The index path is used exactly as written, without the case-insensitive search the table
// gets.
std::unique_ptr<Opened> OpenCase(const IndexCase& c) {
  auto o = std::make_unique<Opened>();
  const std::filesystem::path corpus = CorpusDir();
  o->owner = std::make_unique<FakeIndexOwner>(
      FakeIndexOwner::FromDbf(ReadAll(FindCaseInsensitive(corpus / c.table)), c.format));
  const std::string copy = o->dir.File(std::filesystem::path(c.index).filename().string());
  WriteAll(copy, ReadAll((corpus / c.index).string()));
  // The three dBASE formats use MDX files; the FoxPro formats in the table fall through to CDX.
  const bool mdx = c.format == dfdBaseIV || c.format == dfdBaseV || c.format == dfdBaseVII;
  if (mdx) {
    // The false says the file already exists, so the list of fields for new tags stays empty.
    o->file = std::make_unique<TMDXFile>(DefaultFileSystem(), copy, o->owner.get(), false,
                                         TIndexFieldArray{});
  } else {
    o->file = std::make_unique<TCDXFile>(DefaultFileSystem(), copy, o->owner.get(), false,
                                         TIndexFieldArray{});
  }
  o->file->Open();
  return o;
}

// Record numbers of the half-open range [from, to), so equal bounds give an empty list. The caller
// keeps `to` within the size of `entries`.
std::vector<int> RecNos(const std::vector<TIndexNodeEntry>& entries, std::size_t from,
                        std::size_t to) {
  std::vector<int> r;
  for (std::size_t i = from; i < to; ++i)
    r.push_back(entries[i].RecNo);
  return r;
}

// GetTagEntries, which reads a whole tag from its tree, serves as the reference. Stepping along
// paths, equality searches and range fills must then all give slices of that same list.
TEST(IndexCorpus, EveryTagWalksInOrderAndAnswersLookups) {
  XB_SKIP_WITHOUT_CORPUS();
  for (const IndexCase& c : kCases) {
    SCOPED_TRACE(c.index);
    std::unique_ptr<Opened> o = OpenCase(c);
    TDBFIndexFile& f = *o->file;
    ASSERT_GT(f.GetIndexCount(), 0);
    // Record numbers start at 1, so this count is also the highest number an entry may carry.
    const std::int64_t records = o->owner->GetIndexOwnerRecordCount();
    for (int tag = 0; tag < f.GetIndexCount(); ++tag) {
      SCOPED_TRACE(f.GetIndexName(tag));
      // CheckTree describes a problem in text, so an empty string is the passing answer.
      EXPECT_EQ(f.CheckTree(tag), "");
      std::vector<TIndexNodeEntry> entries;
      f.GetTagEntries(tag, entries);
      // Every record number at most once, and once each in a tag that has no reason
      // to leave records out.
      std::set<int> seen;
      for (const TIndexNodeEntry& e : entries) {
        // insert() reports false in `second` when the number was already there, which is how a
        // record listed twice shows up.
        EXPECT_TRUE(seen.insert(e.RecNo).second) << "record " << e.RecNo << " twice";
        EXPECT_GE(e.RecNo, 1);
        EXPECT_LE(e.RecNo, records);
      }
      // A filter leaves out records that fail it, and a unique tag leaves out records with
      // repeated keys. Just the tags with neither must cover the whole table. A stale file skips
      // this count but still goes through the other checks.
      const bool complete = f.GetIndexFilterExpression(tag).empty() && !f.GetIndexIsUnique(tag);
      if (complete && !c.stale) {
        EXPECT_EQ(static_cast<int>(entries.size()), records);
      }

      // The path walk visits the same entries as the tree walk, both ways (the ends of
      // the large trees: stepping entry by entry reads a node per step).
      const std::size_t limit = std::min<std::size_t>(entries.size(), 3000);
      std::vector<int> forward;
      {
        TDBFPath p(f.GetLeftmostEntry(tag));
        TIndexNodeEntry e;
        // An empty tag gives no entry here, so the list stays empty and matches the empty slice
        // compared below.
        if (f.GetPathEntry(p.get(), tag, e)) {
          forward.push_back(e.RecNo);
          // The size is tested before the step, so the list ends at exactly `limit` entries.
          // IncEntryNo moves the path in place, which is why the same path is read again after
          // each step.
          while (forward.size() < limit && f.IncEntryNo(p.get(), tag)) {
            ASSERT_TRUE(f.GetPathEntry(p.get(), tag, e));
            forward.push_back(e.RecNo);
          }
        }
      }
      std::vector<int> backward;
      {
        TDBFPath p(f.GetRightmostEntry(tag));
        TIndexNodeEntry e;
        if (f.GetPathEntry(p.get(), tag, e)) {
          backward.push_back(e.RecNo);
          // Same walk from the other end, with the path moved left in place.
          while (backward.size() < limit && f.DecEntryNo(p.get(), tag)) {
            ASSERT_TRUE(f.GetPathEntry(p.get(), tag, e));
            backward.push_back(e.RecNo);
          }
        }
      }
      EXPECT_EQ(forward, RecNos(entries, 0, limit));
      // The entries were gathered from last to first, so they are turned round before the
      // comparison with the tail of the walk. With 5000 entries the limit is 3000 and the slice is
      // 2000 to 5000; since the limit never exceeds the size, the subtraction cannot wrap.
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, RecNos(entries, entries.size() - limit, entries.size()));
      if (entries.empty())
        continue;

      // Equality and range lookups for sampled keys agree with the walk.
      const char type = f.GetIndexKeyType(tag);
      const int len = f.GetIndexKeyLength(tag);
      // Compare knows nothing of the tag's direction. Flipping its sign for a descending tag makes
      // the walk order ascending under `cmp`, which both scans below depend on.
      auto cmp = [&](const TIndexKey& a, const TIndexKey& b) {
        const int r = f.Compare(a.data(), b.data(), type, len);
        return f.GetIndexIsDescending(tag) ? -r : r;
      };
      // Samples at an even distance keep the quadratic scans affordable. A tag of 146 entries
      // steps by 5 and tries 30 keys; below 50 entries the step is 1 and each entry is tried.
      const std::size_t step = std::max<std::size_t>(1, entries.size() / 25);
      for (std::size_t i = 0; i < entries.size(); i += step) {
        const TIndexKey& key = entries[i].Key;
        // The scan needs no bound, because the sampled key is itself in the list and stops it at
        // index i at the latest.
        std::size_t lo = 0;
        while (cmp(entries[lo].Key, key) < 0)
          ++lo;
        // `hi` ends one past the last equal entry, and at least one past `lo`, as the entry at
        // `lo` equals the key.
        std::size_t hi = lo;
        while (hi < entries.size() && cmp(entries[hi].Key, key) == 0)
          ++hi;
        bool found = false;
        TDBFPath first(f.FindFirstEntry(tag, key.data(), found));
        ASSERT_TRUE(found);
        // This search starts from the path of the first match and yields the path of the last
        // equal entry. The same `found` flag is overwritten, so it is asserted again.
        TDBFPath last(f.GetEqualRightEntry(first.get(), tag, found, key.data()));
        ASSERT_TRUE(found);
        std::vector<int> list;
        // Both end paths are inclusive, hence the comparison with [lo, hi), where `hi` is one past
        // the last match.
        f.FillListByEntries(first.get(), last.get(), list, tag);
        EXPECT_EQ(list, RecNos(entries, lo, hi));
        // Everything from this key to the end.
        TDBFPath end(f.GetRightmostEntry(tag));
        // The vector is reused, so it is emptied to keep the equality range out of the next
        // comparison.
        list.clear();
        f.FillListByEntries(first.get(), end.get(), list, tag);
        EXPECT_EQ(list, RecNos(entries, lo, entries.size()));
        // FindLastEntry lands on the last equal entry.
        TDBFPath last2(f.FindLastEntry(tag, key.data(), found));
        TIndexNodeEntry e;
        ASSERT_TRUE(f.GetPathEntry(last2.get(), tag, e));
        // The last equal entry sits at hi - 1, which is a valid index because the range holds at
        // least one entry.
        EXPECT_EQ(e.RecNo, entries[hi - 1].RecNo);
      }
    }
  }
}

// EXPECT is used because the ASSERT macros need a function returning void. An unknown tag
// therefore yields an empty list, and the caller's comparison fails along with the message naming
// the tag.
std::vector<int> TagOrder(TDBFIndexFile& f, const std::string& name) {
  const int tag = f.GetIndexNo(name);
  EXPECT_GE(tag, 0) << name;
  std::vector<TIndexNodeEntry> entries;
  if (tag >= 0)
    f.GetTagEntries(tag, entries);
  return RecNos(entries, 0, entries.size());
}

// The expected orders are fixed lists, so this test catches an error that the walk and the
// searches share and that the comparison test above would miss.
TEST(IndexCorpus, MdxTagsHoldTheOrderTheirWriterDocuments) {
  XB_SKIP_WITHOUT_CORPUS();
  std::unique_ptr<Opened> o = OpenCase(kCases[0]);
  TDBFIndexFile& f = *o->file;
  ASSERT_EQ(f.GetIndexCount(), 9);
  // The tag is asked for in lower case here and as NAME further down, and both spellings must find
  // it.
  EXPECT_EQ(TagOrder(f, "name"), (std::vector<int>{19, 6,  7,  2,  3, 5,  11, 16, 13, 17,
                                                   12, 14, 15, 20, 9, 10, 1,  8,  18, 4}));
  EXPECT_EQ(TagOrder(f, "AMOUNT"), (std::vector<int>{14, 11, 10, 9, 20, 3, 1,  19, 4,  5,
                                                     18, 2,  16, 6, 7,  8, 17, 12, 15, 13}));
  // Exactly the list of the name tag read backwards: a descending MDX tag walks from the highest
  // key to the lowest. AMOUNT_D mirrors AMOUNT the same way.
  EXPECT_EQ(TagOrder(f, "NAME_D"), (std::vector<int>{4,  18, 8,  1,  10, 9, 20, 15, 14, 12,
                                                     17, 13, 16, 11, 5,  3, 2,  7,  6,  19}));
  EXPECT_EQ(TagOrder(f, "AMOUNT_D"), (std::vector<int>{13, 15, 12, 17, 8, 7,  6, 16, 2,  5,
                                                       18, 4,  1,  19, 3, 20, 9, 10, 11, 14}));
  // Two entries fewer than the 20 of the name tag, so this tag does leave records out.
  EXPECT_EQ(TagOrder(f, "CODE_U").size(), 18u);
  // What may be maintained and what may answer queries.
  struct Expect {
    // The two flags are independent: UNAME and CODENAME can be evaluated, yet are not valid for
    // answering queries.
    const char* tag;
    bool evaluable, valid, descending;
  } expects[] = {{"NAME", true, true, false},     {"AMOUNT", true, true, false},
                 {"HIRED", true, true, false},    {"NAME_D", true, true, true},
                 {"CODE_U", true, true, false},   {"UNAME", true, false, false},
                 {"CODENAME", true, false, false}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.tag);
    const int tag = f.GetIndexNo(e.tag);
    // The reason is streamed so that a failure tells why the tag was refused.
    EXPECT_EQ(f.GetIndexIsEvaluable(tag), e.evaluable) << f.GetIndexNotEvaluableReason(tag);
    EXPECT_EQ(f.GetIndexIsValid(tag), e.valid);
    EXPECT_EQ(f.GetIndexIsDescending(tag), e.descending);
  }
  // UPD4's LIVE tag: FOR .NOT. DELETED() holds the 146 live records and is evaluable.
  std::unique_ptr<Opened> upd = OpenCase(kCases[3]);
  const int live = upd->file->GetIndexNo("LIVE");
  EXPECT_EQ(upd->file->GetIndexFilterKind(live), ifkNotDeleted);
  EXPECT_TRUE(upd->file->GetIndexIsEvaluable(live));
  EXPECT_EQ(TagOrder(*upd->file, "LIVE").size(), 146u);
  const std::vector<int> hired = TagOrder(*upd->file, "HIRED");
  // Checking both ends of the HIRED order is enough to notice a tag that is cut short or reversed.
  EXPECT_EQ(std::vector<int>(hired.begin(), hired.begin() + 4),
            (std::vector<int>{20, 151, 152, 77}));
  EXPECT_EQ(std::vector<int>(hired.end() - 3, hired.end()), (std::vector<int>{31, 42, 5}));
}

// Covers a tag directory of 72 names, then filters, unique tags and typed keys, each compared with
// known flags or counts.
TEST(IndexCorpus, CdxDirectoryOverSeveralNodesAndTagKinds) {
  XB_SKIP_WITHOUT_CORPUS();
  std::unique_ptr<Opened> o = OpenCase(kCases[5]);  // many_tags.cdx
  TDBFIndexFile& f = *o->file;
  ASSERT_EQ(f.GetIndexCount(), 72);
  // Tags keyed on a function or a concatenation are evaluable but not valid, while those keyed on
  // the plain NAME field are both. `filter` separates the deleted-record condition from other
  // conditions.
  struct Expect {
    const char* tag;
    bool evaluable, valid;
    TIndexFilterKind filter;
  } expects[] = {
      {"LBUWVTTM01", true, true, ifkNone},   // NAME
      {"ZTYHVEGQ07", true, false, ifkNone},  // UPPER(NAME)
      {"VETUMVNK09", true, false, ifkNone},  // STR(QTY,5)+DTOS(DAY)
      {"NHSLVGRX13", true, true, ifkNone},   // NAME, descending (stored ascending)
      {"PMWPXHRO25", true, true, ifkNone},   // unique
      {"RRLJSWDO37", true, true, ifkNotDeleted}, {"TLTDQKRP49", true, true, ifkOther},  // FOR FLAG
      {"VJQVHJTC61", true, true, ifkOther},  // unique FOR QTY > 0
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.tag);
    const int tag = f.GetIndexNo(e.tag);
    // A missing tag ends the test here, before its negative number reaches the calls below.
    ASSERT_GE(tag, 0);
    EXPECT_EQ(f.GetIndexIsEvaluable(tag), e.evaluable) << f.GetIndexNotEvaluableReason(tag);
    EXPECT_EQ(f.GetIndexIsValid(tag), e.valid);
    EXPECT_EQ(f.GetIndexFilterKind(tag), e.filter);
  }
  // The stored descending flag is asked of TCDXFile itself, so the base reference has to be cast
  // down and checked first.
  auto* cdx = dynamic_cast<TCDXFile*>(&f);
  ASSERT_NE(cdx, nullptr);
  EXPECT_TRUE(cdx->GetIndexIsDescendingFlag(f.GetIndexNo("NHSLVGRX13")));
  // The same records in the same order as the ascending twin.
  EXPECT_EQ(TagOrder(f, "NHSLVGRX13"), TagOrder(f, "LBUWVTTM01"));
  EXPECT_EQ(TagOrder(f, "RRLJSWDO37").size(), 22u);  // 22 live of 24

  std::unique_ptr<Opened> types = OpenCase(kCases[8]);  // vfp_types.cdx
  // A count below 30 marks a tag that leaves records out: QTY holds 26 entries and LIVEQTY 12 of
  // them at most.
  std::map<std::string, std::size_t> counts = {{"ID", 30},    {"CODE", 12},   {"UCODE", 10},
                                               {"PRICE", 30}, {"STAMP", 30},  {"QTY", 26},
                                               {"RATIO", 30}, {"LIVEQTY", 12}};
  for (const auto& [name, count] : counts)
    EXPECT_EQ(TagOrder(*types->file, name).size(), count) << name;
  // I keys written as 8-byte doubles are kept as such; T keys carry the time of day, which
  // a search value does not.
  EXPECT_TRUE(types->file->GetIndexIsEvaluable(types->file->GetIndexNo("ID")));
  EXPECT_FALSE(types->file->GetIndexIsValid(types->file->GetIndexNo("STAMP")));
  EXPECT_TRUE(types->file->GetIndexIsEvaluable(types->file->GetIndexNo("PRICE")));
}

}  // namespace
}  // namespace xb
