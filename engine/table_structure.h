#pragma once

// The structure of one registered table as the listings show it (metadata, dbf_schema,
// dbf_indexes): its fields with their letters and measures, its index tags with their
// expressions and options, its companion files and its code page.
//
// Listings read tables that no statement may have opened yet. They open such a table for the
// reading and close it again afterwards, also when the reading fails, so that a listing
// leaves every file as it found it (TableFileScope).
//
// Thread: the connection's.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbf_data.h"

namespace xb {

// Keeps a table file open for the scope's life when it was closed at the start; a table that
// was open stays open. Not copyable.
class TableFileScope {
 public:
  // `data` (not owned) outlives the scope. Nothing is opened yet.
  explicit TableFileScope(TDBFData& data) : data_(data), was_open_(data.Table().Active()) {}
  ~TableFileScope();
  TableFileScope(const TableFileScope&) = delete;
  TableFileScope& operator=(const TableFileScope&) = delete;

  // Opens the table file (TDBFData::EnsureOpen): raises with the table's context when the
  // table is unreadable or its file cannot be opened.
  void Open() { data_.EnsureOpen(); }

 private:
  TDBFData& data_;  // not owned
  bool was_open_;   // the table file was open when the scope began
};

struct TDBFFieldStructure {
  std::string Name;        // UTF-8, decoded through the table's code page
  char Type = 0;           // the field's letter
  int Length = 0;          // bytes in the record
  int Decimals = 0;        // the descriptor's decimal count (meaningful for N, F, B, Y)
  std::uint8_t Flags = 0;  // Visual FoxPro field flags; 0 for the other dialects
  bool Creatable = true;   // the table's dialect can create a field of this letter
};

struct TDBFTagStructure {
  std::string Name;        // tag name, UTF-8
  std::string Expression;  // key expression as stored
  std::string Filter;      // FOR filter as stored; "" without one
  int FieldNo = -1;        // the field the key expression is exactly; -1 for any other
  bool Unique = false;
  bool Descending = false;
  // CREATE INDEX can make this tag again: one plain field the dialect can key, no filter,
  // neither unique nor descending.
  bool Creatable = false;
};

struct TDBFTableStructure {
  std::string TableName;                   // the table's SQL name
  TDBFFormat Format = dfdBaseIII;          // dialect
  std::vector<TDBFFieldStructure> Fields;  // in record order, without the hidden null flags
  std::vector<TDBFTagStructure> Tags;      // tags of the production index, in file order
  std::string MemoFile;                    // memo file name without folder; "" none
  bool MemoMissing = false;                // the header announces a memo file that is absent
  std::string IndexFile;                   // index file name without folder; "" none
  bool IndexMissing = false;  // the header announces an index file that is absent or unreadable
  std::string CodePage;       // "CP1252 (language driver 0x03)"
};

// Reads the structure of `data`'s table (file opened and closed as TableFileScope does).
// Raises with the table's context when it cannot be read.
TDBFTableStructure ReadTableStructure(TDBFData& data);
// The same for listings that skip a table they cannot read (another listing says why):
// false instead of the error. Running out of memory still raises.
bool TryReadTableStructure(TDBFData& data, TDBFTableStructure& structure);

// The tags of `data`'s production index (empty without one), read as ReadTableStructure.
std::vector<TDBFTagStructure> ReadTableTags(TDBFData& data);

}  // namespace xb
