// The provider's lists: option lists, type list and converter manager, connection-string
// builder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/map_rules.h"
#include "contract/ql_transaction.h"
#include "contract/zenta.h"
#include "engine/dbf_direct_command.h"
#include "provider/dbf_connection.h"
#include "provider/dbf_connection_string_builder.h"
#include "provider/dbf_driver_mode.h"
#include "provider/dbf_map_rules.h"
#include "provider/dbf_provider.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Each row is looked up by name in the list it points to, so the list is part of the key:
// CommandTimeout stands in both sql_options and dataset_options with property 89, and only
// applies_to tells the two apart. Options without a row here are not checked, so adding one to a
// list does not fail this test.
TEST(DBFProviderLists, OptionsWithKindsDefaultsAndProperties) {
  const TZentaProviderInfo info = DBFProviderInfo();
  struct Row {
    const std::vector<TZentaOption>* list;
    const char* name;
    TZentaOptionKind kind;
    const char* default_value;
    const char* applies_to;
    int prop;
  } rows[] = {
      {&info.connection_options, "CollatingSequence", TZentaOptionKind::kText, "", "TDBFConnection",
       2001},
      {&info.connection_options, "ColumnWiseBinding", TZentaOptionKind::kBoolean, "False",
       "TODBCConnection", 1009},
      {&info.connection_options, "ConnectionTimeout", TZentaOptionKind::kInteger, "15",
       "TDBFConnection", 4},
      {&info.connection_options, "UseUnicode", TZentaOptionKind::kBoolean, "False",
       "TDBFConnection", 90},
      {&info.connection_options, "Direct", TZentaOptionKind::kBoolean, "False", "TDBFConnection",
       2002},
      {&info.connection_options, "DBFFormat", TZentaOptionKind::kEnumeration, "dfdBaseVII",
       "TDBFConnection", 2003},
      {&info.sql_options, "CommandTimeout", TZentaOptionKind::kInteger, "0", "TDBFCommand", 89},
      {&info.dataset_options, "CommandTimeout", TZentaOptionKind::kInteger, "0", "TDBFRecordSet",
       89},
      {&info.dataset_options, "ExtendedFieldsInfo", TZentaOptionKind::kBoolean, "True",
       "TDBFRecordSet", 37},
      {&info.dataset_options, "FetchAll", TZentaOptionKind::kBoolean, "True", "TDBFRecordSet", 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TZentaOption* found = nullptr;
    // The scan runs on after a match, so if a name occurred twice in a list, the last entry would
    // be the one compared.
    for (const TZentaOption& o : *r.list)
      if (o.name == r.name)
        found = &o;
    // Must be an ASSERT, because the checks below dereference the pointer. A missing option
    // therefore ends the test, and later rows are not looked at.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind, r.kind);
    EXPECT_EQ(found->default_value, r.default_value);
    EXPECT_EQ(found->applies_to, r.applies_to);
    EXPECT_EQ(found->prop, r.prop);
  }
}

// The connection is never opened: property defaults and class choices must hold for a newly
// constructed object.
TEST(DBFProviderLists, NewConnectionDefaultsAndDriverModeClasses) {
  TDBFConnection c;
  Variant v;
  ASSERT_TRUE(c.GetProp(prMaxStringSize, v));
  EXPECT_EQ(v.VarType(), varByte);
  EXPECT_EQ(v.AsInteger(), 254);
  ASSERT_TRUE(c.GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.AsInteger(), 15);
  ASSERT_TRUE(c.GetProp(prODBCDriver, v));
  EXPECT_EQ(v.AsString(), "DBF Folder");
  EXPECT_EQ(c.GetCommandClass().Name(), "TDBFCommand");
  EXPECT_EQ(c.GetRecordSetClass().Name(), "TDBFRecordSet");
  EXPECT_EQ(c.GetTransactionClass().Name(), "TDBFTransaction");
  EXPECT_EQ(c.GetMetaDataClass().Name(), "TODBCMetaData");
  EXPECT_EQ(c.GetLoaderClass().Name(), "TDBFLoader");
  EXPECT_EQ(c.GetMapRulesClass().Name(), "TDBFMapRules");
  // Fetched before the switch to direct mode so that a transaction of the driver-mode class
  // already exists. Without this call, the check after SetDirect could not tell a replaced
  // transaction from one created for the first time.
  TQlTransaction* driver_transaction = c.GetInternalTransaction();
  EXPECT_NE(dynamic_cast<TDBFTransaction*>(driver_transaction), nullptr);
  // Of the two classes compared again after the switch, the map rules stay the same and the
  // transaction class changes.
  c.SetDirect(true);
  EXPECT_EQ(c.GetMapRulesClass().Name(), "TDBFMapRules");
  EXPECT_EQ(c.GetTransactionClass().Name(), "TDBFDirectTransaction");
  // The internal transaction follows the mode at its next use, with this connection in it.
  TQlTransaction* direct_transaction = c.GetInternalTransaction();
  EXPECT_NE(dynamic_cast<TDBFDirectTransaction*>(direct_transaction), nullptr);
  // Stops the test when the list is empty, since the next line reads entry 0.
  ASSERT_EQ(direct_transaction->ConnectionsCount(), 1);
  EXPECT_EQ(direct_transaction->GetConnection(0), &c);
}

TEST(DBFProviderLists, TypeListAndConverterManager) {
  const TDBFConverterManager& manager = TDBFConverterManager::Instance();
  EXPECT_EQ(manager.GetDBProvider(), 2500);
  const TDBTypeInfo* numeric = TDBTypeInfos::Global().Find(2515);
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(numeric->Name, "Numeric");
  EXPECT_TRUE(numeric->HasLength && numeric->HasScale);
  const TDBTypeInfo* memo = TDBTypeInfos::Global().Find(2505);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Name, "Memo");
  EXPECT_FALSE(memo->HasLength);
  // Codes in the 500s are found through the same global list as the provider's own codes, which
  // start from 2500.
  EXPECT_EQ(TDBTypeInfos::Global().Find(552)->Name, "Autoincrement");
  // The DBF code is the ODBC manager's code + 500: SQL_VARCHAR (12) is VarChar 2503.
  EXPECT_EQ(TDBFConverterManager::GetDBType(12), 2503);
  // The type code -7 is ODBC's SQL_BIT. By the same shift, its DBF code 2520 stands for 2020 in
  // the ODBC manager.
  EXPECT_EQ(TDBFConverterManager::GetDBType(-7), 2520);
  EXPECT_NE(manager.FindFetchConverter(2515, 10, 2, ftFmtBCD), nullptr);
  EXPECT_NE(manager.FindFetchConverter(551, -1, -1, ftCurrency), nullptr);
  // A rule may name a DBF type once the module started.
  TDBFMapRules rules;
  rules.AddDBTypeRule(kDBFNumeric, 1, 10, 0, 0, ftInt32);
  // Memo has HasLength false, as checked above, so a rule that bounds its length to 1 through 10
  // is refused as soon as it is added. The Numeric rule with the same bounds is accepted.
  EXPECT_THAT([&] { rules.AddDBTypeRule(kDBFMemo, 1, 10, -1, -1, ftString); },
              ThrowsMessage<EDatabaseError>(StrEq("Database type Memo has no length")));
}

TEST(DBFConnectionStringBuilder, WritesAndReadsTheDBFParameters) {
  TDBFConnection c;
  // The semicolon is deliberate: it also separates parameters, so Build has to put the value in
  // braces to keep it whole.
  c.SetProp(prDatabase, Variant("/data/a;b"));
  // The format goes in as the enumeration's integer and comes out of Build as its name, FoxPro2.
  c.SetProp(prDBFFormat, Variant(static_cast<int>(dfFoxPro2)));
  const TDBFConnectionStringBuilder builder;
  // The whole string is compared, so parameter order matters, and so does writing values that were
  // never set, such as the timeout of 15 and the empty CollatingSequence.
  EXPECT_EQ(builder.Build(c),
            "ConnectionTimeout=15;ColumnWiseBinding=False;Database={/data/a;b};"
            "CollatingSequence=;Direct=False;DBFFormat=FoxPro2");
  TDBFConnection d;
  // Reads the braces back: the semicolon inside them does not end the value, so Database becomes
  // /x;y and Direct is still seen as the next parameter.
  builder.Apply("Database={/x;y};Direct=True;DBFFormat=HiPerSix", d);
  EXPECT_EQ(d.Database(), "/x;y");
  EXPECT_TRUE(d.Direct());
  EXPECT_EQ(d.DBFFormat(), dfHiPerSix);
  EXPECT_THAT(
      [&] { builder.Apply("Direct=True;DBFFormat=dBaseX", d); },
      ThrowsMessage<EDatabaseError>(StrEq("Invalid value \"dBaseX\" for option \"DBFFormat\"")));
  EXPECT_THAT([&] { builder.Apply("Folder=/x", d); },
              ThrowsMessage<EDatabaseError>(StrEq("Unknown option \"Folder\"")));
  // The format set by the first Apply survives both failed calls, the one with the invalid format
  // name included.
  EXPECT_EQ(d.DBFFormat(), dfHiPerSix);
}

}  // namespace
}  // namespace xb
