/*
 * Implements the driver's connection and statement objects on top of an engine connection and
 * query. Open turns a connection string into a live engine connection. Prepare rewrites the SQL
 * with named parameters; Execute runs it at once or, if a bound value is to arrive later, waits
 * while ParamData and PutData collect the values. A result is either an open query or a listing
 * held in memory; Fetch copies the current row of either into row_, where GetData reads it.
 * CloseCursor precedes each new prepare, execution or listing, so a statement holds at most one
 * result.
 */
#include "odbcdriver/driver_handles.h"

#include <algorithm>
#include <cstring>

#include "contract/ascii_text.h"
#include "contract/blob.h"
#include "contract/errors.h"
#include "contract/ql_connection.h"
#include "contract/ql_transaction.h"
#include "contract/sql_parser.h"
#include "odbcdriver/connect_string.h"
#include "odbcdriver/value_transfer.h"
#include "provider/dbf_provider.h"

namespace xb::odbcdriver {

namespace {

// Attributes the driver manager and the login use; every other one is a provider option.
bool IsDriverAttribute(const std::string& key) {
  // Entries must be in upper case, because the key is converted before the comparison.
  static const char* const kKeys[] = {"DRIVER", "DSN", "DBQ",     "DEFAULTDIR", "DATABASE",
                                      "UID",    "PWD", "FILEDSN", "SAVEFILE",   "DESCRIPTION"};
  const std::string upper = AsciiUpper(key);
  return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return upper == k; });
}

// The driver serves direct mode only: the option that would turn it back to ODBC is refused.
bool IsModeAttribute(const std::string& key) {
  return AsciiUpper(key) == "DIRECT";
}

// The engine names its parameters; ODBC numbers its '?' markers. Each marker becomes :pN.
std::string NameMarkers(const std::string& sql, int& count) {
  TSQLParser parser(sql);
  std::string out;
  std::size_t copied = 0;
  count = 0;
  while (parser.GetNext() != tkEnd) {
    if (parser.Kind() != tkSymbol || parser.TokenText() != "?")
      continue;
    const std::size_t pos = parser.Token().pos;
    // "?NNN" is an explicitly numbered marker of the engine's own dialect: left as written.
    if (pos + 1 < sql.size() && sql[pos + 1] >= '0' && sql[pos + 1] <= '9')
      continue;
    // Copies the text since the previous marker, then writes the name in place of the '?'. "a = ?
    // AND b = ?" becomes "a = :p1 AND b = :p2" with count 2.
    out.append(sql, copied, pos - copied);
    out += ":p" + std::to_string(++count);
    copied = pos + 1;
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

// SQL_LEN_DATA_AT_EXEC(n) encodes a length as the offset, -100, minus n. An announced length of 10
// is stored as -110, hence the test for values at or below the offset.
bool NeedsData(const TBoundParam& p) {
  return p.indicator != nullptr &&
         (*p.indicator == SQL_DATA_AT_EXEC || *p.indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TDriverConnection

void TDriverConnection::Open(const std::string& connect_string) {
  const TConnectAttributes attributes = ParseConnectString(connect_string);
  std::optional<std::string> given = FindAttribute(attributes, "DBQ");
  // An empty value counts as missing here, so "DBQ=;Database=/data" opens /data.
  if (!given || given->empty())
    given = FindAttribute(attributes, "DefaultDir");
  if (!given || given->empty())
    given = FindAttribute(attributes, "Database");
  if (!given || given->empty())
    throw EOdbcError("HY000", "No folder given: the connection string needs DBQ=folder");
  RegisterDBFProvider();
  // Kept in a local until SetConnected has succeeded, so a failed login leaves zenta, folder and
  // dsn as they were.
  auto connection = std::make_unique<TZentaConnection>();
  connection->SetProviderName("DBF");
  for (const auto& [key, value] : attributes) {
    if (IsModeAttribute(key))
      throw EOdbcError("HY000", "The option \"" + key + "\" is not accepted by this driver");
    if (!IsDriverAttribute(key))
      connection->SpecificOptions().Add(key + "=" + value);
  }
  connection->SpecificOptions().Add("Direct=True");
  // ODBC's narrow text is UTF-8 on this platform.
  connection->SpecificOptions().Add("UseUnicode=True");
  connection->SetDatabase(*given);
  connection->SetConnected(true);
  zenta = std::move(connection);
  folder = *given;
  dsn = FindAttribute(attributes, "DSN").value_or("");
}

// The environment lists its connections by plain pointer, so the entry must go before the object
// does, and the environment must outlive its connections.
TDriverConnection::~TDriverConnection() {
  auto& list = env->connections;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Rolls back an active transaction before disconnecting, so that uncommitted work is explicitly
// discarded. A second call does nothing.
void TDriverConnection::Close() {
  if (!zenta)
    return;
  if (TQlConnection* c = zenta->InternalConnection()) {
    TQlTransaction* t = c->GetInternalTransaction();
    if (t != nullptr && t->GetActive())
      t->Rollback();
  }
  zenta->Disconnect();
  zenta.reset();
}

// Manual-commit transactions start late: the first query after opening, or after a commit or
// rollback, begins one, and later queries find it active and join it.
void TDriverConnection::BeginIfManual() {
  if (auto_commit || !IsOpen())
    return;
  TQlTransaction* t = zenta->InternalConnection()->GetInternalTransaction();
  if (t != nullptr && !t->GetActive())
    t->StartTransaction();
}

// With no connection or no active transaction this does nothing, so callers need not check first.
void TDriverConnection::EndTransaction(bool commit) {
  if (!IsOpen())
    return;
  TQlTransaction* t = zenta->InternalConnection()->GetInternalTransaction();
  if (t == nullptr || !t->GetActive())
    return;
  if (commit)
    t->Commit();
  else
    t->Rollback();
}

void TDriverConnection::SetAutoCommit(bool value) {
  if (value == auto_commit)
    return;
  // Turning auto-commit on commits what is open, as ODBC asks.
  if (value)
    EndTransaction(true);
  // Changed last: if the commit throws, the connection is still in manual-commit mode.
  auto_commit = value;
}

// ---------------------------------------------------------------------------------------
// TDriverStatement

TDriverStatement::TDriverStatement(TDriverConnection* owner) : connection(owner) {
  connection->statements.push_back(this);
}

TDriverStatement::~TDriverStatement() {
  try {
    // An exception that left the destructor would terminate the program. With the catch, the
    // statement also gets removed from the connection's list in either case.
    CloseCursor();
  } catch (...) {
    // Nothing can be reported from freeing a handle.
  }
  auto& list = connection->statements;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TDriverStatement::Prepare(const std::string& sql) {
  CloseCursor();
  sql_ = sql;
  engine_sql_ = NameMarkers(sql, param_count_);
  // -1 means that the row count is not known; only a statement that returns no rows replaces it.
  row_count_ = -1;
}

// The index counts from 0, while the message and the :pN names count from 1. Values sent through
// PutData take precedence over the bound buffer, and a null sent that way takes precedence over
// data.
Variant TDriverStatement::ParamValue(int index) const {
  if (index >= static_cast<int>(params.size()) ||
      params[static_cast<std::size_t>(index)].value == nullptr) {
    // A parameter may be bound without a buffer if its indicator says NULL, since there is then
    // nothing to read.
    if (index < static_cast<int>(params.size()) &&
        params[static_cast<std::size_t>(index)].indicator != nullptr &&
        *params[static_cast<std::size_t>(index)].indicator == SQL_NULL_DATA)
      return Variant::Null();
    throw EOdbcError(
        "07002", "COUNT field incorrect: parameter " + std::to_string(index + 1) + " is not bound");
  }
  const TBoundParam& p = params[static_cast<std::size_t>(index)];
  if (p.put_null)
    return Variant::Null();
  if (p.put_data)
    return ReadParameter(p.c_type, p.put_data->data(), static_cast<SQLLEN>(p.put_data->size()));
  if (p.indicator != nullptr && *p.indicator == SQL_NULL_DATA)
    return Variant::Null();
  // Without an indicator, text is taken as null-terminated. Binary data may contain zero bytes, so
  // it uses the bound buffer length instead.
  SQLLEN length = p.indicator != nullptr ? *p.indicator : SQL_NTS;
  if (p.c_type == SQL_C_BINARY && p.indicator == nullptr)
    length = p.buffer_length;
  return ReadParameter(p.c_type, p.value, length);
}

SQLRETURN TDriverStatement::Execute() {
  CloseCursor();
  // Drops values sent for an earlier execution, which would otherwise take precedence over the
  // buffers in ParamValue.
  for (TBoundParam& p : params) {
    p.put_data.reset();
    p.put_null = false;
  }
  for (int i = 0; i < param_count_ && i < static_cast<int>(params.size()); ++i) {
    if (NeedsData(params[static_cast<std::size_t>(i)])) {
      // Makes the first ParamData call start its search at parameter 0.
      pending_param_ = -1;
      awaiting_data_ = true;
      return SQL_NEED_DATA;
    }
  }
  RunQuery();
  return SQL_SUCCESS;
}

SQLRETURN TDriverStatement::ParamData(SQLPOINTER* token) {
  if (!awaiting_data_)
    throw EOdbcError("HY010", "Function sequence error");
  // Resumes after the parameter just filled. If the first and third of three parameters are
  // deferred, the first call asks for one, the second call for the other, and the third call runs
  // the query.
  for (int i = pending_param_ + 1; i < param_count_ && i < static_cast<int>(params.size()); ++i) {
    TBoundParam& p = params[static_cast<std::size_t>(i)];
    if (NeedsData(p)) {
      pending_param_ = i;
      // PutData appends to this string, so it must exist before the first piece arrives.
      p.put_data = std::string();
      // The application gets its own bound pointer back, which tells it which parameter is wanted.
      if (token != nullptr)
        *token = p.value;
      return SQL_NEED_DATA;
    }
  }
  // Reset before the query runs, so that a failing query does not leave the statement waiting for
  // data.
  awaiting_data_ = false;
  pending_param_ = -1;
  RunQuery();
  return SQL_SUCCESS;
}

void TDriverStatement::PutData(const void* data, SQLLEN length) {
  if (!awaiting_data_ || pending_param_ < 0)
    throw EOdbcError("HY010", "Function sequence error");
  TBoundParam& p = params[static_cast<std::size_t>(pending_param_)];
  if (length == SQL_NULL_DATA) {
    p.put_null = true;
    return;
  }
  if (length == SQL_NTS)
    length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
  p.put_data->append(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

void TDriverStatement::RunQuery() {
  if (!connection->IsOpen())
    throw EOdbcError("08003", "Connection not open");
  if (engine_sql_.empty())
    throw EOdbcError("HY010", "Function sequence error: no statement prepared");
  auto query = std::make_unique<TZentaQuery>();
  query->SetConnection(connection->zenta.get());
  query->SetSQL(engine_sql_);
  // An unbound parameter raises 07002 here, before a transaction is begun or the old columns are
  // cleared.
  for (int i = 0; i < param_count_; ++i)
    query->ParamByName("p" + std::to_string(i + 1)).SetValue(ParamValue(i));
  connection->BeginIfManual();
  columns_.clear();
  // has_result_ stays false on this path, so a Fetch after such a statement raises 24000.
  if (!StatementReturnsRows(engine_sql_)) {
    row_count_ = static_cast<SQLLEN>(query->ExecSQL());
    return;
  }
  query->Open();
  for (int i = 0; i < query->FieldCount(); ++i) {
    const TZentaField f = query->Fields(i);
    const TFieldType type = static_cast<TFieldType>(f.DataType());
    TResultColumn c;
    c.name = f.FieldName();
    c.sql_type = SqlTypeOf(type);
    c.size = ColumnSizeOf(type, f.Size());
    c.decimals = static_cast<SQLSMALLINT>(f.Scale());
    c.nullable = SQL_NULLABLE;
    c.field_type = type;
    columns_.push_back(std::move(c));
  }
  // Stored only after the query is open and its columns are described. If a step above throws, the
  // local frees the query and the statement is left without a result.
  query_ = std::move(query);
  first_fetch_ = true;
  has_result_ = true;
  row_count_ = -1;
}

void TDriverStatement::SetListing(std::vector<TResultColumn> columns,
                                  std::vector<std::vector<Variant>> rows) {
  // Must come before the assignments, because it empties listing_ and clears has_result_.
  CloseCursor();
  columns_ = std::move(columns);
  listing_ = std::move(rows);
  listing_pos_ = 0;
  has_result_ = true;
  row_count_ = -1;
}

// Copies the whole record into row_, converted by SQL type, so GetData works the same for queries
// and listings. Null fields keep the Null assigned at the start.
void TDriverStatement::LoadRow() {
  row_.assign(columns_.size(), Variant::Null());
  read_offset_.assign(columns_.size(), 0);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const TZentaField f = query_->Fields(static_cast<int>(i));
    if (f.IsNull())
      continue;
    switch (columns_[i].sql_type) {
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: {
        const Variant v = f.Value();
        // A value held by reference is a blob object; its bytes are copied into the row, and a
        // missing blob gives an empty value.
        if (v.IsByRef()) {
          const auto blob = v.AsBlob();
          const auto bytes = blob ? blob->Bytes() : std::span<const std::uint8_t>();
          row_[i] = Variant(TBytes(bytes.begin(), bytes.end()));
        } else {
          row_[i] = Variant(v.AsBytes());
        }
        break;
      }
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_LONGVARCHAR:
        row_[i] = Variant(f.AsString());
        break;
      default:
        row_[i] = f.Value();
        break;
    }
  }
}

bool TDriverStatement::Fetch() {
  if (!has_result_)
    throw EOdbcError("24000", "Invalid cursor state");
  // Cleared first, so GetData is refused after the last row or after an error while moving.
  on_row_ = false;
  if (query_) {
    // Opening the query already stands on the first record, and calling Next there would skip it.
    if (!first_fetch_)
      query_->Next();
    first_fetch_ = false;
    if (query_->Eof())
      return false;
    LoadRow();
  } else {
    if (listing_pos_ >= listing_.size())
      return false;
    row_ = listing_[listing_pos_++];
    read_offset_.assign(columns_.size(), 0);
  }
  on_row_ = true;
  return true;
}

SQLRETURN TDriverStatement::GetData(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                                    SQLLEN buffer_length, SQLLEN* indicator) {
  if (!on_row_)
    throw EOdbcError("24000", "Invalid cursor state");
  if (column < 1 || column > columns_.size())
    throw EOdbcError("07009", "Invalid descriptor index");
  // ODBC numbers columns from 1. Each column has its own read offset, which goes back to 0 with
  // every new row.
  const std::size_t i = column - 1u;
  bool truncated = false;
  const SQLRETURN rc = WriteValue(row_[i], columns_[i].field_type, c_type, target, buffer_length,
                                  indicator, read_offset_[i], truncated);
  if (truncated)
    diag.Add("01004", "String data, right truncated");
  return rc;
}

// Ends the result and any wait for parameter data, but keeps the prepared SQL and the bound
// parameters, so Execute can run the statement again.
void TDriverStatement::CloseCursor() {
  on_row_ = false;
  has_result_ = false;
  awaiting_data_ = false;
  pending_param_ = -1;
  listing_.clear();
  listing_pos_ = 0;
  if (query_) {
    // Moved out first: query_ is already empty if Close throws, and the local frees the query
    // either way.
    std::unique_ptr<TZentaQuery> q = std::move(query_);
    q->Close();
  }
}

}  // namespace xb::odbcdriver
