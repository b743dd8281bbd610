// Entries sorted for a bulk build: in memory when they fit the budget, through runs in a
// scratch file when they do not, with the same tag either way and no scratch file left.

#include "dbf/index/index_sort.h"

#include <algorithm>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/cdx_file.h"
#include "dbf/index/index_test_util.h"
#include "dbf/index/mdx_file.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using testing::FakeIndexOwner;
using testing::TempDir;

// Pads to the field's full 10 characters because the sorter copies a whole key length from the
// pointer: 42 becomes "N000042" and three blanks. The leading zeros make byte order match number
// order.
TBytes NameKey(int v) {
  char s[16];
  std::snprintf(s, sizeof s, "N%06d", v);
  std::string k(s);
  k.resize(10, ' ');
  return TBytes(k.begin(), k.end());
}

// With a 10-byte key an entry takes 14 bytes plus 4 for its place in the sort order. A budget of
// 3000 then holds 166 entries, so 5000 records spill many times, while 1 << 20 holds them all. A
// budget of 1 is raised to four entries.
TEST(IndexEntrySorter, RunsMergeIntoTheSameTagAsInsertsAndLeaveNoScratchFile) {
  struct Case {
    bool mdx;
    std::size_t budget;
    bool runs;
  };
  const Case cases[] = {{true, 1 << 20, false},
                        {true, 3000, true},
                        {false, 1 << 20, false},
                        {false, 3000, true},
                        {false, 1, true}};  // a handful of entries per run
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.mdx ? "MDX" : "CDX") << " budget " << c.budget);
    TempDir dir;
    FakeIndexOwner owner(c.mdx ? dfdBaseIV : dfVisualFoxPro, {{"NAME", 'C', 10}});
    auto make = [&](const std::string& name) -> std::unique_ptr<TDBFIndexFile> {
      if (c.mdx)
        return std::make_unique<TMDXFile>(DefaultFileSystem(), dir.File(name), &owner, true,
                                          TIndexFieldArray{{0, ""}});
      return std::make_unique<TCDXFile>(DefaultFileSystem(), dir.File(name), &owner, true,
                                        TIndexFieldArray{{0, ""}});
    };
    const std::string ext = c.mdx ? ".mdx" : ".cdx";
    auto built = make("b" + ext);
    auto inserted = make("i" + ext);
    const std::string run_file = dir.File("b" + ext + ".run1");
    TIndexEntrySorter sorter(*built, 0, DefaultFileSystem(), run_file, c.budget);
    std::mt19937 rng(99);
    for (int r = 1; r <= 5000; ++r) {
      // 5000 records share at most 1500 keys, so many are duplicates and their order rests on the
      // record number alone.
      const TBytes key = NameKey(static_cast<int>(rng() % 1500));
      sorter.Add(key.data(), r);
      inserted->Add(0, r, key.data());
    }
    // Has to be asked before BuildTag, which clears the list of runs.
    EXPECT_EQ(sorter.RunCount() > 1, c.runs);
    // The scratch file is created by the first spill, so a build that fits the budget never has
    // one.
    EXPECT_EQ(DefaultFileSystem().FileExists(run_file), c.runs);
    sorter.BuildTag();
    EXPECT_FALSE(DefaultFileSystem().FileExists(run_file));
    EXPECT_EQ(built->CheckTree(0), "");
    std::vector<TIndexNodeEntry> a, b;
    built->GetTagEntries(0, a);
    inserted->GetTagEntries(0, b);
    // Stops here on a mismatch, since the loop indexes both lists by the size of the first.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].Key, b[i].Key) << "entry " << i;
      // Among equal keys this shows that merging keeps the same record order as single inserts.
      ASSERT_EQ(a[i].RecNo, b[i].RecNo) << "entry " << i;
    }
  }
}

// A run that cannot be written or read back stops the build with the scratch file's name,
// and the scratch file goes with the sorter.
TEST(IndexEntrySorter, FailedRunFileIsRemoved) {
  // The two faults strike at different stages. Runs are written while entries are still being
  // added, but the first read comes only when BuildTag starts the merge.
  for (const bool fail_read : {false, true}) {
    SCOPED_TRACE(fail_read ? "read" : "write");
    TempDir dir;
    FakeIndexOwner owner(dfVisualFoxPro, {{"NAME", 'C', 10}});
    TCDXFile f(DefaultFileSystem(), dir.File("t.cdx"), &owner, true, {{0, ""}});
    // Declared outside the try block because the sorter keeps a reference to it and still uses it
    // in its destructor to delete the file.
    TFaultFileSystem fs(DefaultFileSystem());
    fs.SetFileFilter("t.cdx.run1");
    const std::string run_file = dir.File("t.cdx.run1");
    try {
      // Lives inside the try block so that unwinding destroys it before the check below. BuildTag
      // deletes the scratch file only when it succeeds; after an exception the destructor does it.
      TIndexEntrySorter sorter(f, 0, fs, run_file, 1000);
      if (fail_read)
        fs.FailReadCall(1, true);
      else
        fs.FailWriteCall(3, true);
      for (int r = 1; r <= 2000; ++r)
        sorter.Add(NameKey(r % 300).data(), r);
      sorter.BuildTag();
      ADD_FAILURE() << "the build went through";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("t.cdx.run1"), std::string::npos) << e.what();
    }
    // Looks through the default file system, past the fault wrapper, to see what is really on
    // disk.
    EXPECT_FALSE(DefaultFileSystem().FileExists(run_file));
  }
}

}  // namespace
}  // namespace xb
