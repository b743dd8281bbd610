#include "contract/ql_connection.h"

#include <gtest/gtest.h>

#include "contract/ql_command.h"
#include "contract/ql_transaction.h"

namespace xb {
namespace {

// Two distinct types let dynamic_cast tell which class the connection created.
class TTransactionA : public TQlTransaction {};
class TTransactionB : public TQlTransaction {};

// A connection whose transaction class follows a switch, as a provider with two modes does.
class TSwitchingConnection : public TQlConnection {
 public:
  bool use_b = false;
  TClassRef<TQlTransaction> GetTransactionClass() const override {
    return use_b ? MakeClassRef<TTransactionB, TQlTransaction>("TTransactionB")
                 : MakeClassRef<TTransactionA, TQlTransaction>("TTransactionA");
  }
};

TEST(QlConnectionTest, InternalTransactionFollowsTheTransactionClass) {
  TSwitchingConnection con;
  TQlTransaction* first = con.GetInternalTransaction();
  ASSERT_NE(dynamic_cast<TTransactionA*>(first), nullptr);
  EXPECT_EQ(first->GetConnection(0), &con);
  // While the class stays the same, a second call returns the same object.
  EXPECT_EQ(con.GetInternalTransaction(), first);
  first->StartTransaction();
  con.use_b = true;
  // An active transaction of the old class must not be dropped silently.
  EXPECT_THROW(con.GetInternalTransaction(), EDatabaseError);
  // Once committed, the old transaction may be replaced; the next call destroys it, so first must
  // not be used after that.
  first->Commit();
  EXPECT_NE(dynamic_cast<TTransactionB*>(con.GetInternalTransaction()), nullptr);
}

class TNamedParamsCommand : public TQlCommand {
 public:
  // One parameter per word starting with ':'.
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override {
    for (std::size_t pos = sql.find(':'); pos != std::string::npos; pos = sql.find(':', pos + 1)) {
      const std::size_t end = sql.find(' ', pos);
      // In "select :a :b" the first marker is at 7 and the blank at 9, so one character, "a", is
      // taken. The last marker has no blank after it and runs to the end of the text.
      const std::string name = sql.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
      // A marker that appears twice shares one descriptor.
      if (params->FindParam(name) == nullptr) {
        params->Add(std::make_unique<TParamDesc>()).SetName(name);
      }
    }
    return sql;
  }

 protected:
  void InternalExecute() override {}
};

TEST(QlCommandTest, NewTextKeepsValuesOfParametersThatKeepTheirName) {
  TNamedParamsCommand cmd;
  cmd.SetSQL("select :a :b");
  // The upper-case name also shows that the lookup ignores letter case.
  cmd.Params().FindParam("A")->SetValue(Variant(1));
  cmd.Params().FindParam("b")->SetDataType(ftString);
  // Writing row 2 makes the array three rows long, which the size check after the second SetSQL
  // relies on.
  cmd.Params().FindParam("b")->SetItemValue(2, Variant("x"));
  cmd.SetSQL("select :b :c");
  ASSERT_EQ(cmd.Params().Count(), 2);
  EXPECT_EQ(cmd.Params().FindParam("a"), nullptr);
  TParamDesc* b = cmd.Params().FindParam("b");
  // ParseSQL adds b anew with ftUnknown, so the kept type is applied.
  EXPECT_EQ(b->GetDataType(), ftString);
  EXPECT_EQ(b->GetArraySize(), 3);
  EXPECT_EQ(b->GetItemValue(2).AsString(), "x");
  EXPECT_TRUE(cmd.Params().FindParam("c")->ItemNull(0));
  // Row 7 lies past the three stored rows and reads as empty.
  EXPECT_TRUE(b->ItemNull(7));
}

TEST(QlCommandTest, EffectiveDataTypeFollowsTheValue) {
  TParamDesc p;
  const struct {
    Variant value;
    TFieldType type;
  } cases[] = {
      {Variant(1), ftInt64},        {Variant(1.5), ftDouble},
      {Variant("s"), ftString},     {Variant(u"w"), ftWideString},
      {Variant(true), ftBoolean},   {Variant::FromDateTime(1.0), ftDateTime},
      {Variant(TBytes{1}), ftBlob}, {Variant::FromCurrency(1), ftCurrency},
  };
  for (const auto& c : cases) {
    p.SetValue(c.value);
    EXPECT_EQ(p.EffectiveDataType(0), c.type) << c.value.VarType();
  }
  // The currency value from the last case is still set, yet the declared type decides.
  p.SetDataType(ftMemo);
  EXPECT_EQ(p.EffectiveDataType(0), ftMemo);
}

}  // namespace
}  // namespace xb
