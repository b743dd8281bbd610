#include "vquery/virtual_module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/codepage.h"
#include "contract/decimal_text.h"
#include "contract/errors.h"
#include "sqlite/sqlite_connection.h"
#include "vquery/virtual_connection.h"

namespace xb {

namespace {

// A copy of `message` in memory from the loaded library's allocator, as SQLite frees it; null
// when even that fails.
char* SQLiteCopy(TSQLite3API& api, const std::string& message) noexcept {
  const auto size = static_cast<int>(std::min<std::size_t>(message.size(), 1 << 20));
  auto* buffer = static_cast<char*>(api.sqlite3_malloc(size + 1));
  if (buffer == nullptr)
    return nullptr;
  std::memcpy(buffer, message.data(), static_cast<std::size_t>(size));
  buffer[size] = '\0';
  return buffer;
}

// The message as SQLite reads it (UTF-8 for a Unicode database); the raw text when even the
// conversion fails.
std::string EncodedMessage(TSQLiteConnection& connection, const char* text) noexcept {
  try {
    return connection.EncodeString(std::string(text));
  } catch (...) {
    try {
      return std::string(text);
    } catch (...) {
      return std::string();
    }
  }
}

// Result code of an exception raised by a source or by this layer: an SQLite error keeps its
// own (a code meaning success would hide the failure, so it becomes 1).
int ResultOf(const ESQLiteError& error) {
  const int code = error.ErrorCode();
  return (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) ? SQLITE_ERROR : code;
}

// Runs `body` for a callback of `table`; an exception becomes a result code with its message
// in the vtab's zErrMsg. Nothing escapes into SQLite.
template <class Body>
int Guarded(TSQLiteVirtualTable& table, Body&& body) noexcept {
  try {
    return body();
  } catch (const ESQLiteError& e) {
    table.AddLastError(e.what());
    return ResultOf(e);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    table.AddLastError(e.what());
    return SQLITE_ERROR;
  } catch (...) {
    table.AddLastError("Unknown error");
    return SQLITE_ERROR;
  }
}

TSQLiteVirtualTable& TableOf(sqlite3_vtab* vtab) {
  return TSQLiteVirtualTable::FromRecord(vtab);
}
TSQLiteVirtualTableCursor& CursorOf(sqlite3_vtab_cursor* cursor) {
  return TSQLiteVirtualTableCursor::FromRecord(cursor);
}

// ---- the module's callbacks (plain functions for SQLite's record) ----

int ModuleCreate(sqlite3* /*db*/, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab,
                 char** error) noexcept {
  return static_cast<TSQLiteVirtualModule*>(aux)->CreateTable(true, error, vtab, argc, argv);
}

int ModuleConnect(sqlite3* /*db*/, void* aux, int argc, const char* const* argv,
                  sqlite3_vtab** vtab, char** error) noexcept {
  return static_cast<TSQLiteVirtualModule*>(aux)->CreateTable(false, error, vtab, argc, argv);
}

int ModuleBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] { return table.BestIndex(info); });
}

int ModuleDisconnect(sqlite3_vtab* /*vtab*/) noexcept {
  // The table stays registered (and owned by the connection) until it is dropped.
  return SQLITE_OK;
}

int ModuleDestroy(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.InternalDropTable();
    return SQLITE_OK;
  });
}

int ModuleOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** cursor) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] { return table.OpenCursor(cursor); });
}

int ModuleClose(sqlite3_vtab_cursor* cursor) noexcept {
  TSQLiteVirtualTableCursor& c = CursorOf(cursor);
  TSQLiteVirtualTable& table = c.Table();
  return Guarded(table, [&] { return table.CloseCursor(&c); });
}

int ModuleFilter(sqlite3_vtab_cursor* cursor, int idx_num, const char* idx_str, int argc,
                 sqlite3_value** argv) noexcept {
  TSQLiteVirtualTableCursor& c = CursorOf(cursor);
  TSQLiteVirtualTable& table = c.Table();
  try {
    return c.Filter(idx_num, idx_str, argc, argv);
  } catch (const EConvertError& e) {
    // A constraint value the source cannot take as its field's type.
    table.AddLastError(e.what());
    return SQLITE_CONSTRAINT;
  } catch (...) {
    return Guarded(table, []() -> int { throw; });
  }
}

int ModuleNext(sqlite3_vtab_cursor* cursor) noexcept {
  TSQLiteVirtualTableCursor& c = CursorOf(cursor);
  return Guarded(c.Table(), [&] {
    if (c.Eof())
      return SQLITE_ERROR;
    c.Next();
    return SQLITE_OK;
  });
}

int ModuleEof(sqlite3_vtab_cursor* cursor) noexcept {
  return CursorOf(cursor).Eof() ? 1 : 0;
}

int ModuleColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) noexcept {
  TSQLiteVirtualTableCursor& c = CursorOf(cursor);
  return Guarded(c.Table(), [&] {
    c.GetFieldValue(context, column);
    return SQLITE_OK;
  });
}

int ModuleRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) noexcept {
  *rowid = CursorOf(cursor).GetRowid();
  return SQLITE_OK;
}

int ModuleUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv,
                 sqlite3_int64* rowid) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] { return table.Update(argc, argv, rowid); });
}

int ModuleBegin(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.StartTransaction();
    return SQLITE_OK;
  });
}

// An error here makes SQLite roll the transaction back; one from xCommit it ignores.
int ModuleSync(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.SyncTransaction();
    return SQLITE_OK;
  });
}

int ModuleCommit(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.CommitTransaction();
    return SQLITE_OK;
  });
}

int ModuleRollback(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.RollbackTransaction();
    return SQLITE_OK;
  });
}

int ModuleFindFunction(sqlite3_vtab* /*vtab*/, int /*argc*/, const char* /*name*/,
                       void (** /*function*/)(sqlite3_context*, int, sqlite3_value**),
                       void** /*arg*/) noexcept {
  return 0;  // no function is overloaded
}

int ModuleRename(sqlite3_vtab* /*vtab*/, const char* /*name*/) noexcept {
  return SQLITE_OK;
}

int ModuleSavepoint(sqlite3_vtab* vtab, int savepoint) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.Savepoint(savepoint);
    return SQLITE_OK;
  });
}

int ModuleRelease(sqlite3_vtab* vtab, int savepoint) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.ReleaseSavepoint(savepoint);
    return SQLITE_OK;
  });
}

int ModuleRollbackTo(sqlite3_vtab* vtab, int savepoint) noexcept {
  TSQLiteVirtualTable& table = TableOf(vtab);
  return Guarded(table, [&] {
    table.RollbackToSavepoint(savepoint);
    return SQLITE_OK;
  });
}

// SQLite's index-constraint operator -> the source's operation; false for operators the
// source does not evaluate (NE, IS, IS NOT, IS NULL, IS NOT NULL, LIMIT, OFFSET, functions).
// Those stay with SQLite: taking LIMIT 2 as "first column = 2" or <> as = would lose rows.
bool MapOperator(unsigned char op, TVirtualOperation& operation) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
      operation = kOpEqual;
      return true;
    case SQLITE_INDEX_CONSTRAINT_GT:
      operation = kOpGreater;
      return true;
    case SQLITE_INDEX_CONSTRAINT_LE:
      operation = kOpLessEqual;
      return true;
    case SQLITE_INDEX_CONSTRAINT_LT:
      operation = kOpLess;
      return true;
    case SQLITE_INDEX_CONSTRAINT_GE:
      operation = kOpGreaterEqual;
      return true;
    case SQLITE_INDEX_CONSTRAINT_MATCH:
      operation = kOpMatch;
      return true;
    case SQLITE_INDEX_CONSTRAINT_LIKE:
      operation = kOpLike;
      return true;
    case SQLITE_INDEX_CONSTRAINT_GLOB:
      operation = kOpGlob;
      return true;
    case SQLITE_INDEX_CONSTRAINT_REGEXP:
      operation = kOpRegexp;
      return true;
    default:
      return false;
  }
}

// Columns whose values SQLite sees as text, where a collation changes what equal means.
bool IsTextColumn(TFieldType t) {
  return IsTextType(t) || IsDateType(t) || IsTimeStampType(t) || t == ftGuid;
}

}  // namespace

// ---- cursor --------------------------------------------------------------------------------

TSQLiteVirtualTableCursor::TSQLiteVirtualTableCursor(TSQLiteVirtualTable& table) : table_(table) {
  record_.base.pVtab = table.Record();
  record_.owner = this;
}

TSQLiteVirtualTableCursor::~TSQLiteVirtualTableCursor() = default;

TSQLiteVirtualTableCursor& TSQLiteVirtualTableCursor::FromRecord(sqlite3_vtab_cursor* record) {
  // CursorRecord is standard-layout with the SQLite part first: the two addresses are one.
  return *reinterpret_cast<CursorRecord*>(record)->owner;
}

int TSQLiteVirtualTableCursor::Filter(int idx_num, const char* idx_str, int argc,
                                      sqlite3_value** argv) {
  TVirtualData& data = table_.Data();
  if (scanning_) {
    scanning_ = false;
    data.CloseScan(constraints_);
  }
  constraints_.clear();
  bookmark_ = -1;
  // idx_str: "field,op;" per template, in argument order, then "ofield,desc;" when the
  // rows must come ordered by that field (BestIndex).
  const char* p = idx_str;
  for (int k = 0; k < argc; ++k) {
    XB_ASSERT_MSG(p != nullptr && *p != '\0',
                  "virtual table plan has fewer templates than arguments");
    char* end = nullptr;
    TVirtualConstraint constraint;
    constraint.FieldIndex = static_cast<std::int32_t>(std::strtol(p, &end, 10));
    XB_ASSERT(*end == ',');
    constraint.Operation = static_cast<TVirtualOperation>(std::strtol(end + 1, &end, 10));
    XB_ASSERT(*end == ';');
    p = end + 1;
    table_.ReadValue(constraint.Value, argv[k]);
    constraints_.push_back(std::move(constraint));
  }
  XB_ASSERT(idx_num == -1 ? argc == 0 : idx_num == argc);
  int order_field = -1;
  bool descending = false;
  if (p != nullptr && *p == 'o') {
    char* end = nullptr;
    order_field = static_cast<int>(std::strtol(p + 1, &end, 10));
    XB_ASSERT(*end == ',');
    descending = std::strtol(end + 1, &end, 10) != 0;
    XB_ASSERT(*end == ';');
  }
  if (!data.Active())
    return SQLITE_CORRUPT;
  scanning_ = true;
  table_.SetPositionedCursor(this);
  bookmark_ = order_field >= 0 ? data.OpenOrdered(constraints_, order_field, descending)
                               : data.Open(constraints_);
  if (TVirtualData::Eof(bookmark_))
    Close();
  return SQLITE_OK;
}

void TSQLiteVirtualTableCursor::Close() {
  if (scanning_) {
    scanning_ = false;
    table_.Data().CloseScan(constraints_);
  }
}

void TSQLiteVirtualTableCursor::Next() {
  // The source moves under the bookmark it is given; whichever cursor read last, it now
  // stands on this one's row.
  table_.SetPositionedCursor(this);
  bookmark_ = table_.Data().Next(bookmark_, constraints_);
  if (TVirtualData::Eof(bookmark_))
    Close();
}

void TSQLiteVirtualTableCursor::RepositionSource() {
  TVirtualData& data = table_.Data();
  data.GotoBookmark(bookmark_);
  data.ReadCurrentRecord();
  table_.SetPositionedCursor(this);
}

// ---- table ---------------------------------------------------------------------------------

TSQLiteVirtualTable::TSQLiteVirtualTable(TSQLiteVirtualModule& module,
                                         std::unique_ptr<TVirtualData> data,
                                         const std::string& table_name, const std::string& schema)
    : module_(module), schema_(schema), table_name_(table_name), data_(std::move(data)) {
  XB_ASSERT(data_ != nullptr);
  record_.owner = this;
}

TSQLiteVirtualTable::~TSQLiteVirtualTable() {
  if (record_.base.zErrMsg != nullptr) {
    TSQLite3API& api = module_.Connection().API();
    if (TSQLite3API::IsLinked(api.sqlite3_free))
      api.sqlite3_free(record_.base.zErrMsg);
  }
}

TSQLiteVirtualTable& TSQLiteVirtualTable::FromRecord(sqlite3_vtab* record) {
  // TableRecord is standard-layout with the SQLite part first: the two addresses are one.
  return *reinterpret_cast<TableRecord*>(record)->owner;
}

std::string TSQLiteVirtualTable::FullName() const {
  return schema_.empty() ? table_name_ : schema_ + "." + table_name_;
}

void TSQLiteVirtualTable::InternalCreateTable() {
  TQlVirtualConnection& connection = module_.Connection();
  data_->DescribeFields(connection.TypeList());
  synthetic_key_ = data_->FieldDescs().empty();
  if (synthetic_key_) {
    TVirtualFieldDesc key;
    key.Name = "_id";
    key.DataType = ftWideString;
    key.Length = 24;
    key.IsKey = true;
    data_->FieldDescs().push_back(key);
  }
  // SQLite's affinity rules over the declared type names: "INT" gives integer, "CHAR",
  // "CLOB", "TEXT" text, "BLOB" none, "REAL", "FLOA", "DOUB" real, anything else numeric.
  columns_.clear();
  for (const TVirtualFieldDesc& field : data_->FieldDescs()) {
    const std::string name = data_->GetFieldDataTypeName(field);
    auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
    TColumnPlan column;
    column.type = field.DataType;
    column.numeric_affinity = !has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT") &&
                              !has("BLOB") && !has("REAL") && !has("FLOA") && !has("DOUB");
    columns_.push_back(column);
  }
  const std::string sql = data_->GetCreateSQL();
  if (sql.empty())
    return;
  TSQLite3API& api = connection.API();
  // Column names come from the sources as UTF-8: the declaration goes to SQLite unchanged.
  connection.Check(api.sqlite3_declare_vtab(api.Database(), sql.c_str()));
  connection.Check(api.sqlite3_vtab_config(api.Database(), SQLITE_VTAB_CONSTRAINT_SUPPORT, 1));
}

bool TSQLiteVirtualTable::NumericAffinity(int column) const {
  // Asked for every number cell, with a column SQLite handed over and checked against the
  // field count already.
  return columns_[static_cast<std::size_t>(column)].numeric_affinity;
}

void TSQLiteVirtualTable::InternalDropTable() {
  created_ = false;
  data_->Close();
}

void TSQLiteVirtualTable::AddLastError(const std::string& message) {
  TSQLiteConnection& connection = module_.Connection();
  TSQLite3API& api = connection.API();
  if (record_.base.zErrMsg != nullptr) {
    api.sqlite3_free(record_.base.zErrMsg);
    record_.base.zErrMsg = nullptr;
  }
  record_.base.zErrMsg = SQLiteCopy(api, EncodedMessage(connection, message.c_str()));
}

void TSQLiteVirtualTable::StartTransaction() {
  data_->StartTransaction();
}

void TSQLiteVirtualTable::SyncTransaction() {
  data_->SyncTransaction();
}

void TSQLiteVirtualTable::CommitTransaction() {
  data_->CommitTransaction();
}

void TSQLiteVirtualTable::RollbackTransaction() {
  data_->RollbackTransaction();
}

void TSQLiteVirtualTable::Savepoint(int savepoint) {
  data_->Savepoint(savepoint);
}

void TSQLiteVirtualTable::ReleaseSavepoint(int savepoint) {
  data_->ReleaseSavepoint(savepoint);
}

void TSQLiteVirtualTable::RollbackToSavepoint(int savepoint) {
  data_->RollbackToSavepoint(savepoint);
}

int TSQLiteVirtualTable::BestIndex(sqlite3_index_info* info) {
  TSQLite3API& api = module_.Connection().API();
  const bool collation_known = TSQLite3API::IsLinked(api.sqlite3_vtab_collation);
  TVirtualConstraints templates;
  std::string plan;
  for (int i = 0; i < info->nConstraint; ++i) {
    const sqlite3_index_info::sqlite3_index_constraint& c = info->aConstraint[i];
    sqlite3_index_info::sqlite3_index_constraint_usage& usage = info->aConstraintUsage[i];
    usage.argvIndex = 0;
    // Never omitted: SQLite tests every row again, so a source may pass rows it cannot judge.
    usage.omit = 0;
    if (c.usable != 1)
      continue;
    TVirtualOperation operation = kOpEqual;
    if (!MapOperator(c.op, operation))
      continue;
    const int field = c.iColumn < 0 ? kRowidFieldIndex : c.iColumn;
    if (field >= data_->FieldCount())
      continue;
    if (field != kRowidFieldIndex && IsTextColumn(data_->GetFieldType(field))) {
      // Under NOCASE, RTRIM or a user collation text equality is not byte equality; the
      // source compares bytes, so such a term stays with SQLite.
      if (!collation_known)
        continue;
      const char* collation = api.sqlite3_vtab_collation(info, i);
      if (collation != nullptr && std::strcmp(collation, "BINARY") != 0)
        continue;
      // SQLite turns "a = x OR a = y COLLATE NOCASE" into "a IN (x, y)", reports it with the
      // column's collation, and once the IN is consumed it filters the rows by that IN alone:
      // the rows only NOCASE matches are lost. IN terms on text columns stay with SQLite.
      if (TSQLite3API::IsLinked(api.sqlite3_vtab_in) && api.sqlite3_vtab_in(info, i, -1) != 0)
        continue;
    }
    TVirtualConstraint t;
    t.FieldIndex = field;
    t.Operation = operation;
    templates.push_back(t);
    // Consumed constraints are numbered contiguously, in the order their templates are kept.
    usage.argvIndex = static_cast<int>(templates.size());
    plan += std::to_string(field) + "," + std::to_string(operation) + ";";
  }
  const int count = static_cast<int>(templates.size());
  info->estimatedCost = data_->PrepareConstraints(templates, 0, count);
  info->idxNum = count == 0 ? -1 : count;
  order_by_.clear();
  for (int i = 0; i < info->nOrderBy; ++i)
    order_by_.push_back({info->aOrderBy[i].iColumn, info->aOrderBy[i].desc != 0});
  // An ORDER BY of one column the source can walk in order needs no sorting. SQLite hands
  // over only terms of a plain column in the column's collation, which the declaration leaves
  // BINARY, and none at all when a term asks NULLS FIRST/LAST against the default; it trusts
  // the order without a check, so the source must prove it (CanOrderBy).
  info->orderByConsumed = 0;
  if (info->nOrderBy == 1) {
    const int column = info->aOrderBy[0].iColumn;
    const bool descending = info->aOrderBy[0].desc != 0;
    // SQLite lists a LIMIT among the constraints when the statement reads this table alone.
    bool limited = false;
    for (int i = 0; i < info->nConstraint; ++i)
      limited = limited || info->aConstraint[i].op == SQLITE_INDEX_CONSTRAINT_LIMIT;
    if (column >= 0 && column < data_->FieldCount() &&
        data_->CanOrderBy(column, descending, limited, templates)) {
      info->orderByConsumed = 1;
      plan += "o" + std::to_string(column) + "," + (descending ? "1" : "0") + ";";
    }
  }
  info->idxStr = nullptr;
  info->needToFreeIdxStr = 0;
  if (!plan.empty()) {
    info->idxStr = SQLiteCopy(api, plan);
    if (info->idxStr == nullptr)
      return SQLITE_NOMEM;
    info->needToFreeIdxStr = 1;
  }
  return SQLITE_OK;
}

int TSQLiteVirtualTable::OpenCursor(sqlite3_vtab_cursor** cursor) {
  auto owned = std::make_unique<TSQLiteVirtualTableCursor>(*this);
  cursors_.push_back(owned.get());
  *cursor = owned.release()->Record();
  return SQLITE_OK;
}

int TSQLiteVirtualTable::CloseCursor(TSQLiteVirtualTableCursor* cursor) {
  std::unique_ptr<TSQLiteVirtualTableCursor> owned(cursor);
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), cursor), cursors_.end());
  if (positioned_cursor_ == cursor)
    positioned_cursor_ = nullptr;
  cursor->Close();
  return SQLITE_OK;
}

int TSQLiteVirtualTable::Update(int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  if (argc < 1)
    return SQLITE_MISUSE;
  // The source is moved off whatever cursor stood on it.
  positioned_cursor_ = nullptr;
  TVirtualValue old_rowid;
  ReadValue(old_rowid, argv[0]);
  const bool has_old = old_rowid.ValueType != kVirtualNull;
  if (has_old)
    data_->GotoBookmark(old_rowid.Value.AsInt64());
  if (argc == 1) {
    data_->DeleteRecord();
    return SQLITE_OK;
  }
  TSQLite3API& api = module_.Connection().API();
  const bool nochange_known = has_old && TSQLite3API::IsLinked(api.sqlite3_value_nochange);
  TVirtualValues values(static_cast<std::size_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    TVirtualValue& value = values[static_cast<std::size_t>(i - 2)];
    if (nochange_known && api.sqlite3_value_nochange(argv[i]) != 0) {
      value = TVirtualValue();
      value.NoChange = true;
    } else {
      ReadValue(value, argv[i]);
    }
  }
  if (has_old) {
    data_->EditRecord(values);
  } else {
    data_->InsertRecord(values);
    *rowid = data_->GetBookmark();
  }
  return SQLITE_OK;
}

// ---- table list ----------------------------------------------------------------------------

namespace {}  // namespace

TSQLiteVirtualTable* TSQLiteVirtualTables::Find(const std::string& schema,
                                                const std::string& table) const {
  for (const auto& item : items_) {
    if (SameTextAscii(item->Schema(), schema) && SameTextAscii(item->TableName(), table)) {
      return item.get();
    }
  }
  return nullptr;
}

TSQLiteVirtualTable& TSQLiteVirtualTables::Add(std::unique_ptr<TSQLiteVirtualTable> table) {
  items_.push_back(std::move(table));
  return *items_.back();
}

void TSQLiteVirtualTables::Remove(TSQLiteVirtualTable* table) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [table](const auto& item) { return item.get() == table; }),
               items_.end());
}

void TSQLiteVirtualTables::Clear() {
  // From the last to the first, as they were registered.
  while (!items_.empty())
    items_.pop_back();
}

// ---- module --------------------------------------------------------------------------------

TSQLiteVirtualModule::TSQLiteVirtualModule(TQlVirtualConnection& connection,
                                           const std::string& name)
    : connection_(connection), name_(name) {}

TSQLiteVirtualModule::~TSQLiteVirtualModule() = default;

void TSQLiteVirtualModule::InternalCreateModule() {
  module_record_ = sqlite3_module{};
  // Version 2: SQLite then reports savepoints, which the tables need to undo exactly what
  // a failed statement inside a transaction or a ROLLBACK TO changed.
  module_record_.iVersion = 2;
  module_record_.xCreate = &ModuleCreate;
  module_record_.xConnect = &ModuleConnect;
  module_record_.xBestIndex = &ModuleBestIndex;
  module_record_.xDisconnect = &ModuleDisconnect;
  module_record_.xDestroy = &ModuleDestroy;
  module_record_.xOpen = &ModuleOpen;
  module_record_.xClose = &ModuleClose;
  module_record_.xFilter = &ModuleFilter;
  module_record_.xNext = &ModuleNext;
  module_record_.xEof = &ModuleEof;
  module_record_.xColumn = &ModuleColumn;
  module_record_.xRowid = &ModuleRowid;
  module_record_.xUpdate = &ModuleUpdate;
  module_record_.xBegin = &ModuleBegin;
  module_record_.xSync = &ModuleSync;
  module_record_.xCommit = &ModuleCommit;
  module_record_.xRollback = &ModuleRollback;
  module_record_.xFindFunction = &ModuleFindFunction;
  module_record_.xRename = &ModuleRename;
  module_record_.xSavepoint = &ModuleSavepoint;
  module_record_.xRelease = &ModuleRelease;
  module_record_.xRollbackTo = &ModuleRollbackTo;
  TSQLite3API& api = connection_.API();
  connection_.Check(api.sqlite3_create_module(
      api.Database(), connection_.EncodeString(name_).c_str(), &module_record_, this));
}

int TSQLiteVirtualModule::CreateTable(bool /*create*/, char** error_message, sqlite3_vtab** vtab,
                                      int argc, const char* const* argv) noexcept {
  *vtab = nullptr;
  *error_message = nullptr;
  TSQLite3API& api = connection_.API();
  try {
    TSQLiteArgs args;
    for (int i = 0; i < argc; ++i)
      args.push_back(UnicodeToAnsi(connection_.DecodeStringW(argv[i] != nullptr ? argv[i] : "")));
    TSQLiteVirtualTable* table = DoCreateTable(args);
    if (table == nullptr)
      return SQLITE_ERROR;
    *vtab = table->Record();
    return SQLITE_OK;
  } catch (const ESQLiteError& e) {
    *error_message = SQLiteCopy(api, EncodedMessage(connection_, e.what()));
    return ResultOf(e);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    *error_message = SQLiteCopy(api, EncodedMessage(connection_, e.what()));
    return SQLITE_ERROR;
  } catch (...) {
    *error_message = SQLiteCopy(api, "Unknown error");
    return SQLITE_ERROR;
  }
}

TSQLiteVirtualTable* TSQLiteVirtualModule::DoCreateTable(const TSQLiteArgs& args) {
  if (args.size() < 3)
    return nullptr;
  const std::string schema = connection_.NormalizeSchema(args[1]);
  const std::string table_name = connection_.NormalizeTable(args[2]);
  TSQLiteVirtualTable* table = tables_.Find(schema, table_name);
  if (table == nullptr)
    return nullptr;
  table->InternalCreateTable();
  return table;
}

}  // namespace xb
