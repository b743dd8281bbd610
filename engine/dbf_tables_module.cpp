#include "engine/dbf_tables_module.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbf_data.h"

namespace xb {

namespace {

struct ListingRow {
  std::optional<std::string> name;     // SQL name; none for a skipped file
  std::string file;                    // file name as listed
  std::optional<std::string> problem;  // none when the table reads
};

// SQLite's part first, so the two addresses are one.
struct ListingTable {
  sqlite3_vtab base;               // SQLite's part; must stay first
  TDBFDirectConnector* connector;  // not owned
};

struct ListingCursor {
  sqlite3_vtab_cursor base;      // SQLite's part; must stay first
  std::vector<ListingRow> rows;  // snapshot taken by xFilter
  std::size_t pos = 0;           // current row
};

TDBFDirectConnector& ConnectorOf(sqlite3_vtab* vtab) {
  return *reinterpret_cast<ListingTable*>(vtab)->connector;
}

ListingCursor& CursorOf(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<ListingCursor*>(cursor);
}

int ListingConnect(sqlite3* db, void* aux, int /*argc*/, const char* const* /*argv*/,
                   sqlite3_vtab** vtab, char** /*error*/) noexcept {
  auto* connector = static_cast<TDBFDirectConnector*>(aux);
  TSQLite3API& api = connector->GetInternalConnection()->API();
  const int rc = api.sqlite3_declare_vtab(db, "create table x(name text, file text, problem text)");
  if (rc != SQLITE_OK)
    return rc;
  auto table = std::make_unique<ListingTable>();
  std::memset(&table->base, 0, sizeof table->base);
  table->connector = connector;
  *vtab = &table.release()->base;
  return SQLITE_OK;
}

int ListingDisconnect(sqlite3_vtab* vtab) noexcept {
  std::unique_ptr<ListingTable> owned(reinterpret_cast<ListingTable*>(vtab));
  return SQLITE_OK;
}

int ListingBestIndex(sqlite3_vtab* /*vtab*/, sqlite3_index_info* info) noexcept {
  info->estimatedCost = 100;
  return SQLITE_OK;
}

int ListingOpen(sqlite3_vtab* /*vtab*/, sqlite3_vtab_cursor** cursor) noexcept {
  try {
    auto owned = std::make_unique<ListingCursor>();
    std::memset(&owned->base, 0, sizeof owned->base);
    *cursor = &owned.release()->base;
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int ListingClose(sqlite3_vtab_cursor* cursor) noexcept {
  std::unique_ptr<ListingCursor> owned(reinterpret_cast<ListingCursor*>(cursor));
  return SQLITE_OK;
}

int ListingFilter(sqlite3_vtab_cursor* cursor, int /*idx_num*/, const char* /*idx_str*/,
                  int /*argc*/, sqlite3_value** /*argv*/) noexcept {
  ListingCursor& c = CursorOf(cursor);
  TDBFDirectConnector& connector = ConnectorOf(cursor->pVtab);
  try {
    c.rows.clear();
    c.pos = 0;
    TSQLiteVirtualTables& tables = connector.GetInternalConnection()->GetTables();
    for (int t = 0; t < tables.Count(); ++t) {
      const auto* data = dynamic_cast<const TDBFData*>(&tables[t].Data());
      if (data == nullptr)
        continue;
      ListingRow row;
      row.name = data->SQLName();
      row.file = data->TableName();
      if (!data->Unreadable().empty())
        row.problem = data->Unreadable();
      c.rows.push_back(std::move(row));
    }
    for (const TDBFSkippedFile& skipped : connector.SkippedFiles())
      c.rows.push_back({std::nullopt, skipped.FileName, skipped.Reason});
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int ListingNext(sqlite3_vtab_cursor* cursor) noexcept {
  ++CursorOf(cursor).pos;
  return SQLITE_OK;
}

int ListingEof(sqlite3_vtab_cursor* cursor) noexcept {
  const ListingCursor& c = CursorOf(cursor);
  return c.pos >= c.rows.size() ? 1 : 0;
}

int ListingColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) noexcept {
  const ListingCursor& c = CursorOf(cursor);
  TSQLite3API& api = ConnectorOf(cursor->pVtab).GetInternalConnection()->API();
  const ListingRow& row = c.rows.at(c.pos);
  const std::string* text = nullptr;
  if (column == 0 && row.name)
    text = &*row.name;
  else if (column == 1)
    text = &row.file;
  else if (column == 2 && row.problem)
    text = &*row.problem;
  if (text == nullptr)
    api.sqlite3_result_null(context);
  else
    api.sqlite3_result_text(context, text->data(), static_cast<int>(text->size()),
                            SQLITE_TRANSIENT);
  return SQLITE_OK;
}

int ListingRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) noexcept {
  *rowid = static_cast<sqlite3_int64>(CursorOf(cursor).pos) + 1;
  return SQLITE_OK;
}

sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: the listing exists without CREATE VIRTUAL TABLE
  m.xConnect = &ListingConnect;
  m.xBestIndex = &ListingBestIndex;
  m.xDisconnect = &ListingDisconnect;
  m.xDestroy = &ListingDisconnect;
  m.xOpen = &ListingOpen;
  m.xClose = &ListingClose;
  m.xFilter = &ListingFilter;
  m.xNext = &ListingNext;
  m.xEof = &ListingEof;
  m.xColumn = &ListingColumn;
  m.xRowid = &ListingRowid;
  return m;
}

const sqlite3_module kListingModule = MakeModule();

}  // namespace

void RegisterTablesListing(TDBFDirectConnector& connector) {
  TQlVirtualConnection& connection = *connector.GetInternalConnection();
  TSQLite3API& api = connection.API();
  connection.Check(
      api.sqlite3_create_module(api.Database(), "dbf_tables", &kListingModule, &connector));
}

}  // namespace xb
