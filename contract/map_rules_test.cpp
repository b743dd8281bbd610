/*
 * Checks how mapping rules, the type registry and a provider's converters combine to decide how a
 * column is fetched. A small provider is built from two database types, a manager with fixed
 * converters and a rules class that returns it. The tests add rules, ask DetectFetchMapping about
 * columns of chosen length and scale, and compare the rule, types and converters it picks. The
 * registry is shared by the whole process, so the fixture registers both types again before each
 * test.
 */
#include "contract/map_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::ThrowsMessage;

// A provider with two database types (codes far from any real provider's).
constexpr std::uint16_t kNum = 64001;   // takes length and scale
constexpr std::uint16_t kText = 64002;  // takes neither

// Doubling makes a call visible in the result: 21 comes out as 42, which a plain conversion would
// not give.
TConvertStatus Twice(TConvertInfo& info) {
  info.Dest = Variant(info.Source.AsInteger() * 2);
  return csSuccess;
}

class TestManager : public TConverterManager {
 public:
  TestManager() {
    // A kNum column fetched as ftInt16 is held as ftInt16 for lengths 1 to 4 and as ftInt64 from
    // length 5, with scale 0 in both cases.
    AddFetchConverter(kNum, 1, 4, 0, 0, ftInt16, ftInt16);
    AddFetchConverter(kNum, 5, -1, 0, 0, ftInt16, ftInt64);
    AddFetchConverter(kText, ftString, ftMemo);
    AddOnDemandConverter(ftInt64, ftDouble, &Twice, &Twice);
  }
  std::uint16_t GetDBProvider() const override { return 64000; }
};

class TestRules : public TQlMapRules {
 public:
  const TConverterManager& GetConverterManager() const override {
    static const TestManager manager;
    return manager;
  }
};

class MapRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restores the name and flags that the re-registration test changes; otherwise the "TestText
    // has no length" check would depend on test order.
    TDBTypeInfos::Global().Add(kNum, "TestNum", true, true);
    TDBTypeInfos::Global().Add(kText, "TestText", false, false);
  }
};

TEST_F(MapRulesTest, RulesAreCheckedAgainstTheRegistry) {
  TestRules rules;
  EXPECT_THAT([&] { rules.AddDBTypeRule(64099, ftString); },
              ThrowsMessage<EDatabaseError>("Unknown database type 64099"));
  EXPECT_THAT([&] { rules.AddDBTypeRule(kText, 1, -1, -1, -1, ftString); },
              ThrowsMessage<EDatabaseError>("Database type TestText has no length"));
  EXPECT_THAT([&] { rules.AddDBTypeRule(kText, -1, -1, -1, 3, ftString); },
              ThrowsMessage<EDatabaseError>("Database type TestText has no scale"));
  EXPECT_THAT([&] { rules.AddDBTypeRule(kText, 33); },
              ThrowsMessage<EDatabaseError>("Unknown data type 33"));
  EXPECT_THAT([&] { rules.AddFieldNameRule("x", 0); },
              ThrowsMessage<EDatabaseError>("Unknown data type 0"));
  // A refused rule must leave the collection unchanged.
  EXPECT_EQ(rules.Count(), 0);
  rules.AddDBTypeRule(kNum, 1, 10, 0, 0, ftInt16);
  EXPECT_EQ(rules.Count(), 1);
}

TEST_F(MapRulesTest, FieldNameRulesWinAndRangesSelectConverters) {
  TestRules rules;
  rules.AddDBTypeRule(kNum, 1, 10, 0, 0, ftInt16);
  rules.AddDBTypeRule(kNum, ftDouble);
  rules.AddFieldNameRule("Price", ftString);

  TFetchMapping m;
  ASSERT_TRUE(rules.DetectFetchMapping("a", kNum, 3, 0, ftBCD, m));
  EXPECT_EQ(m.DataType, ftInt16);
  EXPECT_EQ(m.InternalDataType, ftInt16);

  // Length 8 still fits the first rule's 1 to 10 but exceeds the first converter's limit of 4, so
  // the second converter is chosen.
  ASSERT_TRUE(rules.DetectFetchMapping("a", kNum, 8, 0, ftBCD, m));
  EXPECT_EQ(m.InternalDataType, ftInt64);
  EXPECT_EQ(m.OnDemandConverter, nullptr);  // no converter from 64-bit to 16-bit registered

  // Outside the first rule's range the second rule applies; no fetch converter: the value
  // stays in its natural type and the on-demand converter bridges.
  ASSERT_TRUE(rules.DetectFetchMapping("a", kNum, 12, 2, ftInt64, m));
  EXPECT_EQ(m.Rule, &rules[1]);
  EXPECT_EQ(m.FetchConverter, nullptr);
  EXPECT_EQ(m.InternalDataType, ftInt64);
  ASSERT_NE(m.OnDemandConverter, nullptr);
  Variant out;
  const Variant in(21);
  TConvertInfo info{in, out};
  EXPECT_EQ(m.OnDemandConverter->Read(info), csSuccess);
  EXPECT_EQ(out.AsInteger(), 42);

  // The name rule wins although it was added last and the first rule also holds length 3 and scale
  // 0.
  ASSERT_TRUE(rules.DetectFetchMapping("PRICE", kNum, 3, 0, ftBCD, m));
  EXPECT_EQ(m.Rule, &rules[2]);
  EXPECT_EQ(m.DataType, ftString);

  // The manager has a converter for kText, but without a rule no mapping is made.
  EXPECT_FALSE(rules.DetectFetchMapping("t", kText, -1, -1, ftMemo, m));
  rules.Clear();
  EXPECT_FALSE(rules.DetectFetchMapping("a", kNum, 3, 0, ftBCD, m));
}

TEST_F(MapRulesTest, RegisteringACodeAgainReplacesItInPlace) {
  TDBTypeInfos::Global().Add(kText, "TestText2", true, false);
  const TDBTypeInfo* info = TDBTypeInfos::Global().Find(kText);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, "TestText2");
  EXPECT_TRUE(info->HasLength);
  int count = 0;
  for (const TDBTypeInfo& item : TDBTypeInfos::Global().Items())
    count += item.Code == kText;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TDBTypeInfos::Global().Find(64098), nullptr);
}

}  // namespace
}  // namespace xb
