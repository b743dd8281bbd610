// Every tag of every real index file in the corpus against the key expression evaluator:
// for each record the evaluated key (none when the FOR filter says no), sorted as the tag
// stores them (equal keys by record number, a unique tag keeping the first record of a
// key), must equal the tag's leaf entries, key for key and record for record. Tags that
// still differ are listed below with the reason.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/index_file.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/tag_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

constexpr const char* kIndexedTables[] = {
    "dbasellc__dBASEPlusGettingStarted_2_8_Samples/Data/engineer.dbf",
    "xbase64-made/BIG4.DBF",
    "xbase64-made/MEMO4.DBF",
    "xbase64-made/TAGS4.DBF",
    "xbase64-made/UPD4.DBF",
    "harbour-made/big.dbf",
    "harbour-made/fox2_memo.dbf",
    "harbour-made/fox2_plain.dbf",
    "harbour-made/many_tags.dbf",
    "harbour-made/vfp_nulls.dbf",
    "harbour-made/vfp_types.dbf",
    "infused__dbf/fixtures/foxprodb/FOXPRO-DB-TEST.DBC",
    "infused__dbf/fixtures/foxprodb/calls.dbf",
    "infused__dbf/fixtures/foxprodb/contacts.dbf",
    "infused__dbf/fixtures/foxprodb/setup.dbf",
    "infused__dbf/fixtures/foxprodb/types.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/EXPENSES.DBC",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/employees.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/expense categories.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/expense details.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/expense reports.dbf",
    "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/employees.dbf",
    "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/foxref_ref.dbf",
    "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/payments.dbf",
    "luads__php-xbase/tests/Resources/foxpro/issue115.dbf",
};

// Tags whose stored keys the evaluator does not reproduce, "table:TAG" -> why.
const std::map<std::string, std::string> kExpectedDifferences = {
    // A container table whose container is not in the corpus: the long field name in
    // its expression cannot be resolved.
    {"payments.dbf:PAYMENTMET", "long field name paymentmethodid, container missing"},
    // The stale index another program left behind (one key per tag for 9 records).
    {"issue115.dbf:COD", "stale index"},
    {"issue115.dbf:DENUMIRE", "stale index"},
};

struct Entry {
  TBytes key;
  int rec = 0;
};

// Why the tag differs from its evaluation; "" when it matches.
std::string CompareTag(TDBFDBase& table, int tag) {
  TDBFIndexFile& index = *table.IndexFile();
  if (!index.GetIndexIsEvaluable(tag))
    return "not evaluable: " + index.GetIndexNotEvaluableReason(tag);
  const bool mdx = table.IndexKind() == 1;
  std::vector<Entry> expected;
  for (int rec = 0; rec < table.GetRecordCount(); ++rec) {
    table.SetRecNo(rec);
    table.ReadRecord();
    Entry e;
    e.rec = rec + 1;
    if (table.TagKeyOfBuffer(tag, e.key))
      expected.push_back(std::move(e));
  }
  std::stable_sort(expected.begin(), expected.end(), [&](const Entry& a, const Entry& b) {
    return index.CompareTagKeys(tag, a.key.data(), b.key.data()) < 0;
  });
  if (index.GetIndexIsUnique(tag)) {
    std::vector<Entry> first;
    for (Entry& e : expected) {
      if (first.empty() || index.CompareTagKeys(tag, first.back().key.data(), e.key.data()) != 0)
        first.push_back(std::move(e));
    }
    expected = std::move(first);
  }
  std::vector<TIndexNodeEntry> stored;
  index.GetTagEntries(tag, stored);
  if (stored.size() != expected.size())
    return "holds " + std::to_string(stored.size()) + " keys, the records give " +
           std::to_string(expected.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (!table_test::SameKey(index, mdx, tag, stored[i].Key, expected[i].key) ||
        stored[i].RecNo != expected[i].rec) {
      return "entry " + std::to_string(i) + ": record " + std::to_string(stored[i].RecNo) +
             " key " + table_test::Hex(stored[i].Key) + ", evaluated record " +
             std::to_string(expected[i].rec) + " key " + table_test::Hex(expected[i].key);
    }
  }
  return std::string();
}

TEST(KeyExpressionCorpus, EveryTagEqualsItsEvaluationOrIsAKnownDifference) {
  XB_SKIP_WITHOUT_CORPUS();
  TFileSystem& fs = DefaultFileSystem();
  int matched = 0;
  std::map<std::string, std::string> differences;
  for (const char* path : kIndexedTables) {
    SCOPED_TRACE(path);
    const std::filesystem::path file = ::xb::testing::CorpusDir() / path;
    auto table = CreateDBFTable(DBFFormatOfFile(fs, file.string()), fs, file.parent_path().string(),
                                file.filename().string());
    table->SetReadOnly(true);
    table->Open();
    table_test::Describe(*table);
    TDBFIndexFile* index = table->IndexFile();
    ASSERT_NE(index, nullptr);
    for (int tag = 0; tag < index->GetIndexCount(); ++tag) {
      const std::string name = file.filename().string() + ":" + index->GetIndexName(tag);
      const std::string why = CompareTag(*table, tag);
      if (why.empty())
        ++matched;
      else
        differences[name] = why;
    }
  }
  for (const auto& [name, why] : differences) {
    std::cout << "[ differs ] " << name << ": " << why << "\n";
    EXPECT_TRUE(kExpectedDifferences.count(name) == 1) << name << " differs: " << why;
  }
  for (const auto& [name, why] : kExpectedDifferences)
    EXPECT_TRUE(differences.count(name) == 1) << name << " now matches (listed: " << why << ")";
  std::cout << "[ corpus ] " << matched << " tags equal their evaluation, " << differences.size()
            << " differ\n";
  EXPECT_GT(matched, 100);
}

}  // namespace
}  // namespace xb
