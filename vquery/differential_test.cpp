// The virtual table against a native table holding the same rows: every generated query must
// return the same result from both (see testing/differential.h).

#include "testing/differential.h"

#include <random>

#include <gtest/gtest.h>

#include "contract/codepage.h"
#include "vquery/memory_data_for_test.h"
#include "vquery/virtual_connection.h"

namespace xb {
namespace {

using xb::testing::DiffColumn;
using xb::testing::DiffKind;
using xb::testing::DiffRow;
using xb::testing::DiffSchema;
using xb::testing::DiffValue;
using xb::testing::Field;
using xb::testing::MemoryData;

// Runs the same generated SQL against in-memory row sources exposed as virtual tables and against
// native SQLite tables, and expects equal results. Schema() drives the row and query generators,
// while Fields() declares the same columns to the source, so the two lists must agree in order:
// values are matched by position. Load() fills one source and its native twin on a shared
// connection, and the test then compares query by query. One seeded generator feeds rows and
// queries in turn, so reordering the calls that draw from it changes the data a seed stands for.
const DiffSchema& Schema() {
  static const DiffSchema schema{{{"NAME", DiffKind::kText},
                                  {"CITY", DiffKind::kText},
                                  {"QTY", DiffKind::kInteger},
                                  {"AMOUNT", DiffKind::kReal},
                                  {"BORN", DiffKind::kDate},
                                  {"ACTIVE", DiffKind::kBoolean}}};
  return schema;
}

// The same columns as the source declares them; CITY is a wide string held as UTF-16.
TVirtualFieldDescs Fields() {
  return {Field("NAME", ftString, 20), Field("CITY", ftWideString, 20),
          Field("QTY", ftInt32),       Field("AMOUNT", ftDouble, 12, 2),
          Field("BORN", ftDate),       Field("ACTIVE", ftBoolean)};
}

Variant SourceValue(const DiffColumn& column, const DiffValue& v) {
  if (v.type == DiffValue::kNull)
    return Variant::Null();
  switch (column.kind) {
    case DiffKind::kText:
      // The schema marks both text columns kText, so only the name tells that CITY is declared
      // ftWideString and needs UTF-16.
      if (column.name == "CITY")
        return Variant(Utf8ToUtf16(v.s));
      return Variant(v.s);
    case DiffKind::kInteger:
      return Variant(v.i);
    case DiffKind::kReal:
      return Variant(v.d);
    case DiffKind::kDate:
      return Variant::FromDateTime(StrToDate(v.s));
    case DiffKind::kBoolean:
      // Any nonzero integer counts as true.
      return Variant(v.i != 0);
  }
  return Variant::Null();
}

class DifferentialTest : public ::testing::TestWithParam<unsigned> {
 protected:
  // Registers `name` as a source holding `rows` (plus deleted rows that SQLite must never see)
  // and creates `native` with the same declaration and the live rows.
  void Load(const std::string& name, const std::string& native, const std::vector<DiffRow>& rows,
            std::mt19937& rng) {
    auto data = std::make_unique<MemoryData>(Fields());
    const DiffSchema& schema = Schema();
    std::vector<std::string> inserts;
    for (const DiffRow& row : rows) {
      std::vector<Variant> values;
      for (std::size_t c = 0; c < row.size(); ++c)
        values.push_back(SourceValue(schema.columns[c], row[c]));
      data->Add(values);
      // A deleted row copies the live row before it, so a scan that failed to skip it would show
      // up as a duplicate. It still takes a bookmark number.
      if (xb::testing::Roll(rng, 6) == 0) {
        data->Add(values);
        data->rows.back().deleted = true;
      }
      inserts.push_back(xb::testing::InsertStatement(native, row));
    }
    TVirtualTypeList types;
    // A second, empty source supplies the declaration; DescribeFields must run first because it
    // fills field_descs_.
    MemoryData probe(Fields());
    probe.DescribeFields(types);
    std::string ddl = probe.GetCreateSQL();
    // Overwrites the first 15 characters unchecked, so the generated statement has to start with
    // exactly this prefix.
    ddl.replace(0, std::string("CREATE TABLE VT").size(), "CREATE TABLE " + native);
    con_.RegisterVirtualData("", name, std::move(data));
    con_.ExecCommand(ddl);
    for (const std::string& insert : inserts)
      con_.ExecCommand(insert);
  }

  TQlVirtualConnection con_;
};

TEST_P(DifferentialTest, VirtualTableReturnsWhatANativeTableReturns) {
  std::mt19937 rng(GetParam());
  con_.SetUseUnicode(true);
  // Load executes SQL, so the connection must be open before it.
  con_.Connect("");
  Load("vt", "nt", xb::testing::GenerateRows(Schema(), 40, rng), rng);
  Load("vt2", "nt2", xb::testing::GenerateRows(Schema(), 25, rng), rng);
  // Registering only records a source; this issues CREATE VIRTUAL TABLE for both.
  con_.CreateMissingTables();
  const std::vector<std::pair<std::string, std::string>> virtual_names = {{"{T}", "vt"},
                                                                          {"{U}", "vt2"}};
  const std::vector<std::pair<std::string, std::string>> native_names = {{"{T}", "nt"},
                                                                         {"{U}", "nt2"}};
  int failures = 0;
  // Stops early once five queries have differed, which keeps a broken build's output short.
  for (int i = 0; i < 200 && failures < 5; ++i) {
    const std::string sql = xb::testing::GenerateQuery(Schema(), rng, true);
    const ::testing::AssertionResult same =
        xb::testing::SameResults(con_, sql, virtual_names, native_names);
    EXPECT_TRUE(same);
    failures += same ? 0 : 1;
  }
}

// Four data sets of 200 queries each.
INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace xb
