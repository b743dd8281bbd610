/*
 * Serves three read-only listings to SQLite through one shared virtual table module. Registration
 * passes the connector as the module's client data; connecting picks the row of kListings that
 * bears the module's name and declares its columns. Each scan then fills a snapshot in
 * ListingFilter, and the cursor walks that snapshot without going back to the tables. The
 * connector is held by plain pointer and must outlive every use of the listings.
 */
#include "engine/dbf_tables_module.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/dbf_data.h"
#include "engine/table_structure.h"

namespace xb {

namespace {

using Cell = std::optional<std::variant<std::string, std::int64_t>>;  // none: NULL
using Row = std::vector<Cell>;
using FillFn = void (*)(TDBFDirectConnector& connector, std::vector<Row>& rows);

// A fill function must push its cells in the order of the declaration, because ListingColumn uses
// SQLite's column number as an index into the row.
struct Listing {
  const char* name;         // module and table name
  const char* declaration;  // the columns, as sqlite3_declare_vtab takes them
  FillFn fill;              // the snapshot of one scan
};

// Describes no table itself; it reports the problem each source holds at the time of the scan.
// Skipped files have no SQL name, so their name is NULL and only the file and reason are given.
void FillTables(TDBFDirectConnector& connector, std::vector<Row>& rows) {
  TSQLiteVirtualTables& tables = connector.GetInternalConnection()->GetTables();
  for (int t = 0; t < tables.Count(); ++t) {
    const auto* data = dynamic_cast<const TDBFData*>(&tables[t].Data());
    if (data == nullptr)
      continue;
    Cell problem;
    if (!data->Unreadable().empty())
      problem = data->Unreadable();
    rows.push_back({data->SQLName(), data->TableName(), problem});
  }
  for (const TDBFSkippedFile& skipped : connector.SkippedFiles())
    rows.push_back({std::nullopt, skipped.FileName, skipped.Reason});
}

void FillIndexes(TDBFDirectConnector& connector, std::vector<Row>& rows) {
  TSQLiteVirtualTables& tables = connector.GetInternalConnection()->GetTables();
  for (int t = 0; t < tables.Count(); ++t) {
    auto* data = dynamic_cast<TDBFData*>(&tables[t].Data());
    if (data == nullptr)
      continue;
    std::vector<TDBFTagStructure> tags;
    try {
      tags = ReadTableTags(*data);
    } catch (const std::bad_alloc&) {
      // Running out of memory is no sign of a damaged table, so it is passed on to ListingFilter.
      // This handler must stay before the next one, which would catch it too.
      throw;
    } catch (const std::exception&) {
      // One damaged table must not hide the tags of the others; dbf_tables says why.
      continue;
    }
    for (const TDBFTagStructure& tag : tags) {
      Cell filter;
      if (!tag.Filter.empty())
        filter = tag.Filter;
      rows.push_back({data->SQLName(), tag.Name, tag.Expression, filter,
                      std::int64_t{tag.Unique ? 1 : 0}, std::int64_t{tag.Descending ? 1 : 0}});
    }
  }
}

void FillFields(TDBFDirectConnector& connector, std::vector<Row>& rows) {
  TSQLiteVirtualTables& tables = connector.GetInternalConnection()->GetTables();
  for (int t = 0; t < tables.Count(); ++t) {
    auto* data = dynamic_cast<TDBFData*>(&tables[t].Data());
    if (data == nullptr)
      continue;
    TDBFTableStructure structure;
    if (!TryReadTableStructure(*data, structure))
      continue;  // as in FillIndexes: dbf_tables says why the table cannot be read
    // Starts again for each table and is raised before use, so the first field has position 1.
    std::int64_t position = 0;
    for (const TDBFFieldStructure& field : structure.Fields) {
      rows.push_back({data->SQLName(), ++position, field.Name, std::string(1, field.Type),
                      std::int64_t{field.Length}, std::int64_t{field.Decimals}});
    }
  }
}

const Listing kListings[] = {
    {"dbf_tables", "create table x(name text, file text, problem text)", &FillTables},
    {"dbf_indexes",
     "create table x(table_name text, tag text, expression text, filter text, is_unique integer,"
     " descending integer)",
     &FillIndexes},
    {"dbf_fields",
     "create table x(table_name text, position integer, name text, type text, length integer,"
     " decimals integer)",
     &FillFields},
};

// SQLite's part first, so the two addresses are one.
struct ListingTable {
  sqlite3_vtab base;               // SQLite's part; must stay first
  TDBFDirectConnector* connector;  // not owned
  const Listing* listing;          // one of kListings
};

struct ListingCursor {
  sqlite3_vtab_cursor base;  // SQLite's part; must stay first
  std::vector<Row> rows;     // snapshot taken by xFilter
  std::size_t pos = 0;       // current row
};

ListingTable& TableOf(sqlite3_vtab* vtab) {
  return *reinterpret_cast<ListingTable*>(vtab);
}

ListingCursor& CursorOf(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<ListingCursor*>(cursor);
}

// Exceptions must not pass through SQLite's C code, hence noexcept and the catch around the
// allocation. The columns have to be declared before a successful return.
int ListingConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab,
                   char** /*error*/) noexcept {
  auto* connector = static_cast<TDBFDirectConnector*>(aux);
  const Listing* listing = nullptr;
  // argv[0] is the module's name.
  for (const Listing& l : kListings) {
    if (argc > 0 && std::strcmp(argv[0], l.name) == 0)
      listing = &l;
  }
  if (listing == nullptr)
    return SQLITE_ERROR;
  TSQLite3API& api = connector->GetInternalConnection()->API();
  const int rc = api.sqlite3_declare_vtab(db, listing->declaration);
  if (rc != SQLITE_OK)
    return rc;
  try {
    // The pointer owns the table until release gives it to SQLite, which returns it through
    // ListingDisconnect.
    auto table = std::make_unique<ListingTable>();
    std::memset(&table->base, 0, sizeof table->base);
    table->connector = connector;
    table->listing = listing;
    *vtab = &table.release()->base;
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

// Takes ownership back and deletes through the full type, since SQLite's part alone is not what
// was allocated.
int ListingDisconnect(sqlite3_vtab* vtab) noexcept {
  std::unique_ptr<ListingTable> owned(reinterpret_cast<ListingTable*>(vtab));
  return SQLITE_OK;
}

// Claims no constraint, so SQLite tests the WHERE terms itself on the rows of a full scan; the
// cost is a constant, not a measurement.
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

// SQLite may call this again on an open cursor, for instance in the inner loop of a join. The old
// rows and position are therefore dropped first, and each call takes a fresh snapshot.
int ListingFilter(sqlite3_vtab_cursor* cursor, int /*idx_num*/, const char* /*idx_str*/,
                  int /*argc*/, sqlite3_value** /*argv*/) noexcept {
  ListingCursor& c = CursorOf(cursor);
  ListingTable& table = TableOf(cursor->pVtab);
  try {
    c.rows.clear();
    c.pos = 0;
    table.listing->fill(*table.connector, c.rows);
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int ListingNext(sqlite3_vtab_cursor* cursor) noexcept {
  ++CursorOf(cursor).pos;
  return SQLITE_OK;
}

// True at once for an empty snapshot, which keeps SQLite from asking for a column of a row that
// does not exist.
int ListingEof(sqlite3_vtab_cursor* cursor) noexcept {
  const ListingCursor& c = CursorOf(cursor);
  return c.pos >= c.rows.size() ? 1 : 0;
}

int ListingColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) noexcept {
  const ListingCursor& c = CursorOf(cursor);
  TSQLite3API& api = TableOf(cursor->pVtab).connector->GetInternalConnection()->API();
  const Row& row = c.rows.at(c.pos);
  const Cell& cell = row.at(static_cast<std::size_t>(column));
  if (!cell) {
    api.sqlite3_result_null(context);
  } else if (const auto* text = std::get_if<std::string>(&*cell)) {
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the next ListingFilter
    // or ListingClose destroys the string.
    api.sqlite3_result_text(context, text->data(), static_cast<int>(text->size()),
                            SQLITE_TRANSIENT);
  } else {
    api.sqlite3_result_int64(context, std::get<std::int64_t>(*cell));
  }
  return SQLITE_OK;
}

// The row's 1-based place in this snapshot; it is unique within a scan but may mean another row in
// the next.
int ListingRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) noexcept {
  *rowid = static_cast<sqlite3_int64>(CursorOf(cursor).pos) + 1;
  return SQLITE_OK;
}

// The empty initializer leaves the remaining callbacks null, xUpdate among them, which makes the
// listings read-only. Disconnect and destroy share one function because nothing is stored outside
// the table object.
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

// SQLite keeps the address and not a copy, so the module needs static lifetime.
const sqlite3_module kListingModule = MakeModule();

// The connector's address given here comes back as aux in ListingConnect; no destructor is passed,
// so SQLite never frees it.
void Register(TDBFDirectConnector& connector, const char* name) {
  TQlVirtualConnection& connection = *connector.GetInternalConnection();
  TSQLite3API& api = connection.API();
  connection.Check(api.sqlite3_create_module(api.Database(), name, &kListingModule, &connector));
}

}  // namespace

// The name here and in the two functions below must equal one in kListings, or ListingConnect
// finds no listing and returns an error.
void RegisterTablesListing(TDBFDirectConnector& connector) {
  Register(connector, "dbf_tables");
}

void RegisterIndexesListing(TDBFDirectConnector& connector) {
  Register(connector, "dbf_indexes");
}

void RegisterFieldsListing(TDBFDirectConnector& connector) {
  Register(connector, "dbf_fields");
}

}  // namespace xb
