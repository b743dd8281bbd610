// Differential test of the DBF row source: tables with awkward values (NULLs, blanks,
// letter case, non-ASCII text, negative and fractional numbers, blank dates, deleted
// records) are queried through the engine and, with the same live rows, as native SQLite
// tables of the same connection; every generated query must return the same rows. Runs with
// sequential scans in several dialects and with CDX and MDX tags on the queried fields.

#include "testing/differential.h"

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "engine/dbf_data.h"
#include "engine/dbf_direct_command.h"
#include "provider/provider_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using provider_test::FieldLayout;
using provider_test::Row;
using provider_test::TableOptions;
using provider_test::Val;
using provider_test::WriteTable;
using xb::testing::DiffColumn;
using xb::testing::DiffKind;
using xb::testing::DiffRow;
using xb::testing::DiffSchema;
using xb::testing::DiffValue;

Row ToRow(const DiffRow& diff) {
  Row row;
  for (const DiffValue& v : diff) {
    switch (v.type) {
      case DiffValue::kNull:
        row.push_back(provider_test::Null());
        break;
      case DiffValue::kInteger:
        row.push_back(Val(Variant(v.i)));
        break;
      case DiffValue::kReal:
        row.push_back(Val(Variant(v.d)));
        break;
      case DiffValue::kText:
        row.push_back(Val(Variant(v.s)));
        break;
    }
  }
  return row;
}

struct Case {
  const char* name;
  TDBFFormat format;
  int version;    // version byte; -1: the dialect's usual one
  bool nullable;  // Visual FoxPro nullable fields
  bool index;     // tags on NAME, QTY, AMOUNT, DT
  unsigned seed;
};

class Differential : public ::testing::TestWithParam<Case> {};

TEST_P(Differential, EngineReturnsTheRowsOfANativeTable) {
  const Case& c = GetParam();
  const std::uint8_t n = c.nullable ? 0x02 : 0;
  const std::vector<FieldLayout> fields = {{"ID", 'N', 6},         {"NAME", 'C', 12, 0, n},
                                           {"QTY", 'N', 11, 0, n}, {"AMOUNT", 'N', 18, 4, n},
                                           {"DT", 'D', 8, 0, n},   {"FLAG", 'L', 1, 0, n}};
  DiffSchema schema{{{"NAME", DiffKind::kText},
                     {"QTY", DiffKind::kInteger},
                     {"AMOUNT", DiffKind::kReal},
                     {"DT", DiffKind::kDate},
                     {"FLAG", DiffKind::kBoolean}}};
  // XB_DIFF_SEED shifts every case's seed, to explore other tables and queries by hand.
  const char* shift = std::getenv("XB_DIFF_SEED");
  std::mt19937 rng(c.seed + (shift != nullptr ? static_cast<unsigned>(std::atoi(shift)) : 0U));
  xb::testing::TempDir dir;
  const std::string root = dir.path().string();
  if (c.index && !engine_test::DialectHasIndexFiles(c.format)) {
    GTEST_SKIP() << "the table files do not attach index files of this dialect yet";
  }
  int live = 0;
  for (const char* table : {"vt", "vt2"}) {
    const int count = table[2] == 0 ? 90 : 45;
    std::vector<Row> rows;
    TableOptions options;
    options.version = c.version;
    if (c.index)
      options.index_fields = {1, 2, 3, 4};
    for (int i = 0; i < count; ++i) {
      DiffRow values = xb::testing::GenerateRows(schema, 1, rng).front();
      values.insert(values.begin(), DiffValue::Int(i + 1));
      rows.push_back(ToRow(values));
      if (i % 7 == 3)
        options.deleted.push_back(i);
    }
    if (table[2] == 0)
      live = count - static_cast<int>(options.deleted.size());
    WriteTable(root, std::string(table) + ".dbf", c.format, fields, rows, options);
  }

  auto con = provider_test::Connect(root);
  TQlVirtualConnection* vc = DirectInternalConnection(con->InternalConnection());
  ASSERT_NE(vc, nullptr);
  vc->CreateMissingTables();
  auto* data = dynamic_cast<TDBFData*>(&vc->GetTables().Find("", "vt")->Data());
  ASSERT_NE(data, nullptr);
  if (c.index) {
    ASSERT_NE(data->Table().IndexFile(), nullptr) << "the table did not attach its index";
    TVirtualValue probe = Val(Variant("abc"));
    if (data->Table()
            .GetIndexKeyData(probe, 1, data->Table().IndexFile()->GetIndexNo("NAME"))
            .empty()) {
      GTEST_SKIP() << "the table files cannot build index keys yet (GetIndexKeyData)";
    }
  }
  // The native copies hold exactly what SQLite sees of the live records.
  vc->ExecCommand("CREATE TABLE nt AS SELECT * FROM vt");
  vc->ExecCommand("CREATE TABLE nt2 AS SELECT * FROM vt2");
  EXPECT_EQ(xb::testing::QueryRows(*vc, "SELECT count(*) FROM vt"),
            std::vector<std::string>{"#" + std::to_string(live)});

  const int before = data->IndexScanCount();
  for (int i = 0; i < 300; ++i) {
    const std::string sql = xb::testing::GenerateQuery(schema, rng, true);
    EXPECT_TRUE(xb::testing::SameResults(*vc, sql, {{"{T}", "vt"}, {"{U}", "vt2"}},
                                         {{"{T}", "nt"}, {"{U}", "nt2"}}));
  }
  if (c.index) {
    EXPECT_GT(data->IndexScanCount(), before) << "no query was answered from the index";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, Differential,
    ::testing::Values(Case{"dBaseIII", dfdBaseIII, -1, false, false, 11},
                      Case{"FoxPro2", dfFoxPro2, -1, false, false, 12},
                      Case{"VisualFoxProNullable", dfVisualFoxPro, -1, true, false, 13},
                      Case{"dBaseVII", dfdBaseVII, -1, false, false, 14},
                      Case{"FoxPro2Cdx", dfFoxPro2, -1, false, true, 15},
                      Case{"VisualFoxProCdx", dfVisualFoxPro, -1, true, true, 16},
                      // dBase IV writes tables without memo with version byte 0x03.
                      Case{"dBaseIVMdx", dfdBaseIV, 0x03, false, true, 17},
                      Case{"dBaseVIIMdx", dfdBaseVII, -1, false, true, 18}),
    [](const ::testing::TestParamInfo<Case>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace xb
