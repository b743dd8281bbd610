/*
 * Runs one SQL statement through an ODBC statement handle. ParseSQL records in markers_ which
 * parameter each '?' stands for, and InternalExecute walks that list to bind the values, so the
 * two must agree on order. Prepare allocates the handle and InternalExecute calls it when needed;
 * Unprepare releases the handle and the bound buffers. The calls go through the connection's
 * TODBCAPI, so the connection must outlive a prepared command.
 */
#include "odbc/odbc_command.h"

#include <cstring>

#include "contract/codepage.h"
#include "contract/datetime.h"
#include "contract/errors.h"
#include "contract/sql_parser.h"
#include "odbc/odbc_connection.h"

namespace xb {

TODBCCommand::~TODBCCommand() {
  try {
    TODBCCommand::Unprepare();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

// Unprepare comes first because the old handle must be freed through the old connection. A
// connection of another class becomes null here, and API() then raises.
void TODBCCommand::SetConnection(TQlConnection* connection) {
  Unprepare();
  odbc_connection_ = dynamic_cast<TODBCConnection*>(connection);
  TQlCommand::SetConnection(connection);
}

TODBCAPI& TODBCCommand::API() const {
  if (odbc_connection_ == nullptr)
    throw EDatabaseError("Connection is not defined");
  return odbc_connection_->API();
}

// Returns the text unchanged, with markers_ empty, when parameter checking is off or no list is
// given. Otherwise "a = :a or a = :a + 1" becomes "a = ? or a = ? + 1" with one parameter and
// markers_ {0, 0}.
std::string TODBCCommand::ParseSQL(const std::string& sql, TParamDescs* params) {
  markers_.clear();
  TSQLParser parser(sql);
  SetSQLType(stOther);
  if (parser.GetNext() != tkEnd) {
    if (parser.IsWord("SELECT") || parser.IsWord("WITH"))
      SetSQLType(stSelect);
    else if (parser.IsWord("INSERT"))
      SetSQLType(stInsert);
    else if (parser.IsWord("UPDATE"))
      SetSQLType(stUpdate);
    else if (parser.IsWord("DELETE"))
      SetSQLType(stDelete);
    // Puts the first word back so that the marker scan starts at the beginning.
    parser.Back();
  }
  if (!ParamCheck() || params == nullptr)
    return sql;
  std::string out;
  std::size_t copied = 0;
  while (parser.GetNext() != tkEnd) {
    if (parser.Kind() != tkSymbol || parser.TokenText() != ":")
      continue;
    const std::size_t marker = parser.Token().pos;
    const std::size_t marker_end = parser.CurrPos();
    const TSQLTokenKind kind = parser.GetNext();
    // A name or number must touch the colon: ":a" and ":1" are markers, ": a" is not. The token
    // after a rejected colon is put back so that the loop examines it in its own right.
    if ((kind != tkIdent && kind != tkKeyword && kind != tkNumber) ||
        parser.Token().pos != marker_end) {
      parser.Back();
      continue;
    }
    const std::string name = TSQLParser::Dequote(parser.TokenText());
    if (params->FindParam(name) == nullptr) {
      std::unique_ptr<TParamDesc> param = GetParamDescClass().Create();
      param->SetName(name);
      params->Add(std::move(param));
    }
    // FindParam gives an entry, not its position, so the index is found by comparing names with
    // that entry.
    for (int i = 0; i < params->Count(); ++i) {
      if ((*params)[i].GetName() == params->FindParam(name)->GetName())
        markers_.push_back(i);
    }
    out.append(sql, copied, marker - copied);
    out += '?';
    // Skips the token as written, including quotes that Dequote removed. In "select :a, b" the
    // marker is at 7 and copying resumes at 9.
    copied = parser.Token().pos + parser.TokenText().size();
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

void TODBCCommand::Prepare() {
  if (GetPrepared())
    return;
  TODBCAPI& api = API();
  odbc::SQLHANDLE dbc = odbc_connection_->Handle();
  // No statement handle exists yet if this fails, so the diagnostics are read from the connection.
  api.Check(api.SQLAllocHandle(odbc::kHandleStmt, dbc, &stmt_), odbc::kHandleDbc, dbc);
  std::string text = GetFinalSQL();
  const odbc::SQLRETURN rc = api.SQLPrepare(stmt_, reinterpret_cast<odbc::SQLCHAR*>(text.data()),
                                            static_cast<odbc::SQLINTEGER>(text.size()));
  if (rc != odbc::kSuccess && rc != odbc::kSuccessWithInfo) {
    try {
      // Check must read the diagnostics before the handle is freed. Clearing stmt_ leaves the
      // command unprepared, so a later Prepare starts afresh.
      api.Check(rc, odbc::kHandleStmt, stmt_);
    } catch (...) {
      api.SQLFreeHandle(odbc::kHandleStmt, stmt_);
      stmt_ = nullptr;
      throw;
    }
  }
  // Drivers need not describe a result before executing, so the text decides.
  SetCommandType(StatementReturnsRows(text) ? ctCursor : ctStatement);
  TQlCommand::Prepare();
}

void TODBCCommand::Unprepare() {
  // Disconnecting already frees the statements of a connection, so after that the handle is just
  // forgotten. The buffers go last, since a live handle still holds their addresses.
  if (stmt_ != nullptr && odbc_connection_ != nullptr && odbc_connection_->GetConnected())
    odbc_connection_->API().SQLFreeHandle(odbc::kHandleStmt, stmt_);
  stmt_ = nullptr;
  buffers_.clear();
  TQlCommand::Unprepare();
}

void TODBCCommand::InternalExecute() {
  const bool prepared_here = !GetPrepared();
  if (prepared_here)
    Prepare();
  TODBCAPI& api = API();
  // Closes a cursor left by the previous execute, which would block running the statement again;
  // without an open cursor it does nothing.
  api.SQLFreeStmt(stmt_, odbc::kClose);
  // Sized once, before binding: the driver keeps the addresses of data and indicator until
  // SQLExecute, and growing the vector in the loop would move them.
  buffers_.assign(markers_.size(), ParamBuffer());
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    const Variant& v = Params()[markers_[i]].GetItemValue(GetBatchOffset());
    ParamBuffer& b = buffers_[i];
    odbc::SQLSMALLINT c_type = odbc::kCChar;
    odbc::SQLSMALLINT sql_type = odbc::kSqlVarchar;
    auto put = [&](const void* data, std::size_t size) {
      b.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
      b.indicator = static_cast<odbc::SQLLEN>(size);
    };
    if (v.IsEmptyOrNull()) {
      // The byte is never a value; it gives the driver a valid address while the indicator says
      // null.
      b.data.assign(1, '\0');
      b.indicator = odbc::kNullData;
    } else if (v.VarType() == varBoolean) {
      const unsigned char bit = v.AsBoolean() ? 1 : 0;
      put(&bit, 1);
      c_type = odbc::kCBit;
      sql_type = odbc::kSqlBit;
    } else if (v.VarType() == varDouble || v.VarType() == varSingle || v.VarType() == varCurrency) {
      const double d = v.AsDouble();
      put(&d, sizeof d);
      c_type = odbc::kCDouble;
      sql_type = odbc::kSqlDouble;
    } else if (v.VarType() == varDate) {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      DecodeDateTime(v.AsDateTime(), y, mo, d, h, mi, s, ms);
      // The fraction is in nanoseconds: 250 ms becomes 250000000.
      const odbc::TimestampStruct t{
          static_cast<odbc::SQLSMALLINT>(y),        static_cast<odbc::SQLUSMALLINT>(mo),
          static_cast<odbc::SQLUSMALLINT>(d),       static_cast<odbc::SQLUSMALLINT>(h),
          static_cast<odbc::SQLUSMALLINT>(mi),      static_cast<odbc::SQLUSMALLINT>(s),
          static_cast<std::uint32_t>(ms) * 1000000u};
      put(&t, sizeof t);
      c_type = odbc::kCTypeTimestamp;
      sql_type = odbc::kSqlTypeTimestamp;
    } else if (v.VarType() == varArrayByte) {
      const TBytes bytes = v.AsBytes();
      put(bytes.data(), bytes.size());
      c_type = odbc::kCBinary;
      sql_type = odbc::kSqlVarBinary;
    } else if (v.IsNumeric()) {
      // Floating types were taken above, so the numbers left here go as 64-bit integers.
      const std::int64_t n = v.AsInt64();
      put(&n, sizeof n);
      c_type = odbc::kCSBigint;
      sql_type = odbc::kSqlBigint;
    } else {
      const std::string text =
          v.VarType() == varOleStr ? Utf16ToUtf8(v.AsWideString()) : v.AsString();
      put(text.data(), text.size());
      // Added after put, so the indicator leaves out the terminator: "seven" has 6 bytes in the
      // buffer and an indicator of 5.
      b.data.push_back('\0');
    }
    // ODBC counts parameters from 1. The column size is at least 1, which covers null (indicator
    // -1) and empty values (0).
    api.Check(api.SQLBindParameter(
                  stmt_, static_cast<odbc::SQLUSMALLINT>(i + 1), odbc::kParamInput, c_type,
                  sql_type, b.indicator > 0 ? static_cast<odbc::SQLULEN>(b.indicator) : 1, 0,
                  b.data.data(), static_cast<odbc::SQLLEN>(b.data.size()), &b.indicator),
              odbc::kHandleStmt, stmt_);
  }
  api.Check(api.SQLExecute(stmt_), odbc::kHandleStmt, stmt_);
  odbc::SQLSMALLINT columns = 0;
  api.Check(api.SQLNumResultCols(stmt_, &columns), odbc::kHandleStmt, stmt_);
  // The executed statement decides here, overriding what Prepare concluded from the text. The
  // command stays prepared because the rows are fetched through its handle.
  if (columns > 0) {
    SetCommandType(ctCursor);
    SetCursorState(csExecuted);
    rows_affected_ = 0;
    return;
  }
  odbc::SQLLEN rows = 0;
  api.Check(api.SQLRowCount(stmt_, &rows), odbc::kHandleStmt, stmt_);
  // Drivers report -1 when they do not know the count; it is stored as 0.
  rows_affected_ = rows < 0 ? 0 : rows;
  SetCommandType(ctStatement);
  if (prepared_here)
    Unprepare();
}

bool TODBCCommand::GetProp(int prop, Variant& value) const {
  if (prop == prRowsAffected) {
    value = Variant(rows_affected_);
    return true;
  }
  return TQlCommand::GetProp(prop, value);
}

}  // namespace xb
