#include "engine/dbf_direct_command.h"

#include "contract/errors.h"
#include "contract/format.h"
#include "contract/sql_parser.h"
#include "engine/dbf_data.h"
#include "engine/dbf_direct_connector.h"
#include "engine/messages.h"

namespace xb {

namespace {

// The DDL words of the engine's statement grammar.
constexpr int kwCREATE = 1000;
constexpr int kwDROP = 1001;
constexpr int kwTABLE = 1002;
constexpr int kwPACK = 1003;
constexpr int kwMEMO = 1004;
constexpr int kwDBF = 1005;
constexpr int kwZAP = 1006;
constexpr int kwREINDEX = 1007;
constexpr int kwALTER = 1008;
constexpr int kwINDEX = 1020;

const TSQLKeywords& DDLKeywords() {
  static const TSQLKeywords table = [] {
    TSQLKeywords t;
    t.Add(TSQLKeywords::General());
    t.Add(TSQLKeywords{{"CREATE", 1000},    {"DROP", 1001},    {"TABLE", 1002},  {"PACK", 1003},
                       {"MEMO", 1004},      {"DBF", 1005},     {"ZAP", 1006},    {"REINDEX", 1007},
                       {"ALTER", 1008},     {"ADD", 1009},     {"COLUMN", 1010}, {"NOT", 1011},
                       {"NULL", 1012},      {"PRIMARY", 1013}, {"UNIQUE", 1014}, {"DEFAULT", 1016},
                       {"NEXTVALUE", 1018}, {"STEP", 1019},    {"INDEX", 1020},  {"ON", 1021}});
    return t;
  }();
  return table;
}

// Recognises the engine's own statement forms by their first words.
TDBFStatementKind ClassifyDDL(const std::string& sql, std::string& table_name) {
  TSQLParser parser(sql, DDLKeywords());
  parser.GetNext();
  const int first = parser.Kind() == tkKeyword ? parser.Code() : 0;
  switch (first) {
    case kwCREATE:
    case kwDROP: {
      parser.GetNext();
      if (parser.Kind() == tkKeyword && parser.Code() == kwTABLE) {
        if (parser.GetNext() == tkEnd)
          return skNone;
        table_name = parser.TokenText();
        return first == kwCREATE ? skCreateTable : skDropTable;
      }
      if (parser.Kind() == tkKeyword && parser.Code() == kwINDEX) {
        return first == kwCREATE ? skCreateIndex : skDropIndex;
      }
      throw EDatabaseError(Format("Unexpected token %s", parser.TokenText()));
    }
    case kwPACK: {
      parser.GetNext();
      if (parser.Kind() == tkKeyword && (parser.Code() == kwMEMO || parser.Code() == kwDBF))
        parser.GetNext();
      if (parser.Kind() == tkEnd)
        return skNone;
      table_name = parser.TokenText();
      return skPack;
    }
    case kwZAP:
    case kwREINDEX:
      if (parser.GetNext() == tkEnd)
        return skNone;
      table_name = parser.TokenText();
      return first == kwZAP ? skZap : skReindex;
    case kwALTER:
      return skAlterTable;
    default:
      return skNone;
  }
}

}  // namespace

TQlVirtualConnection* DirectInternalConnection(TQlConnection* connection) {
  if (connection == nullptr)
    return nullptr;
  if (auto* host = dynamic_cast<DirectConnectionHost*>(connection)) {
    TCustomDBFDirectConnector* connector = host->DirectConnector();
    return connector != nullptr ? connector->GetInternalConnection() : nullptr;
  }
  return dynamic_cast<TQlVirtualConnection*>(connection);
}

// ---------------------------------------------------------------------------------------
// TDBFDirectCommand

void TDBFDirectCommand::SetConnection(TQlConnection* connection) {
  dbf_connection_ = connection;
  TQlVirtualCommand::SetConnection(DirectInternalConnection(connection));
}

std::string TDBFDirectCommand::ParseSQL(const std::string& sql, TParamDescs* params) {
  statement_kind_ = skNone;
  table_name_.clear();
  std::string result = TQlVirtualCommand::ParseSQL(sql, params);
  switch (GetSQLType()) {
    case stSelect:
    case stInsert:
    case stUpdate:
    case stDelete:
      return result;
    default:
      break;
  }
  statement_kind_ = ClassifyDDL(sql, table_name_);
  return statement_kind_ == skNone ? result : sql;
}

void TDBFDirectCommand::Prepare() {
  if (statement_kind_ != skNone) {
    ddl_state_ = csPrepared;
    return;
  }
  TQlVirtualCommand::Prepare();
}

void TDBFDirectCommand::Unprepare() {
  if (statement_kind_ != skNone) {
    ddl_state_ = csInactive;
    return;
  }
  TQlVirtualCommand::Unprepare();
}

bool TDBFDirectCommand::GetPrepared() const {
  if (statement_kind_ != skNone)
    return ddl_state_ >= csPrepared;
  return TQlVirtualCommand::GetPrepared();
}

TCursorState TDBFDirectCommand::GetCursorState() const {
  if (statement_kind_ != skNone)
    return ddl_state_;
  return TQlVirtualCommand::GetCursorState();
}

void TDBFDirectCommand::SetCursorState(TCursorState value) {
  if (statement_kind_ != skNone) {
    ddl_state_ = value;
    return;
  }
  TQlVirtualCommand::SetCursorState(value);
}

void TDBFDirectCommand::InternalExecute() {
  if (statement_kind_ == skNone) {
    TQlVirtualCommand::InternalExecute();
    return;
  }
  std::string text = GetSQL();
  while (!text.empty() && (text.back() == ';' || static_cast<unsigned char>(text.back()) <= ' '))
    text.pop_back();
  throw EDatabaseError(Format(engine_msg::kDDLNotSupported, text));
}

// ---------------------------------------------------------------------------------------
// TDBFDirectRecordSet

std::unique_ptr<TQlCommand> TDBFDirectRecordSet::CreateCommand() {
  return std::make_unique<TDBFDirectCommand>();
}

void TDBFDirectRecordSet::SetConnection(TQlConnection* connection) {
  dbf_connection_ = connection;
  // The record set itself keeps the DBF connection; its command binds to the connector's
  // virtual connection.
  TQlVirtualRecordSet::SetConnection(connection);
}

bool TDBFDirectRecordSet::SetProp(int prop, const Variant& value) {
  if (prop == prCommandTimeout)
    return true;
  return TQlVirtualRecordSet::SetProp(prop, value);
}

bool TDBFDirectRecordSet::GetProp(int prop, Variant& value) const {
  if (prop == prCommandTimeout) {
    value = Variant(0);
    return true;
  }
  return TQlVirtualRecordSet::GetProp(prop, value);
}

// ---------------------------------------------------------------------------------------
// TDBFDirectTransaction

namespace {

template <typename F>
void ForEachTable(TQlTransaction& transaction, F f) {
  for (int i = 0; i < transaction.ConnectionsCount(); ++i) {
    TQlVirtualConnection* vc = DirectInternalConnection(transaction.GetConnection(i));
    if (vc == nullptr)
      continue;
    TSQLiteVirtualTables& tables = vc->GetTables();
    for (int t = 0; t < tables.Count(); ++t) {
      if (auto* data = dynamic_cast<TDBFData*>(&tables[t].Data()))
        f(*data);
    }
  }
}

}  // namespace

void TDBFDirectTransaction::StartTransaction() {
  ForEachTable(*this, [](TDBFData& d) { d.StartTransactionNoSQLite(); });
  TQlTransaction::StartTransaction();
}

void TDBFDirectTransaction::Commit() {
  CheckActive();
  ForEachTable(*this, [](TDBFData& d) { d.CommitNoSQLite(); });
  TQlTransaction::Commit();
}

void TDBFDirectTransaction::Rollback() {
  CheckActive();
  ForEachTable(*this, [](TDBFData& d) { d.RollbackNoSQLite(); });
  TQlTransaction::Rollback();
}

}  // namespace xb
