#pragma once

// What the fuzz targets share: files in memory, and the fixed task table of every dialect
// with its memo and index files, which the index and query targets put beside a mutated
// file so that the paths behind a successful open are reached.
//
// The task table is the schema of the sample folder: ID N(4), TITLE C(40), OWNER C(12),
// DUE D, DONE L, PRIORITY N(1), NOTES M, with production index tags ID, OWNER and DUE where
// the dialect has index files (OWNER nullable in Visual FoxPro, so its keys carry the null
// marker). Six rows, one of them deleted, memos on most of them.
//
// Not thread-safe: a fuzz target runs one input at a time.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "contract/blob.h"
#include "contract/file_system.h"
#include "dbf/index/index_owner.h"

namespace xb {
class TDBFDBase;
}

namespace xb::fuzz {

// Reports a broken promise of the code under test (not a damaged input, which raises the
// system's errors) and aborts, so libFuzzer and the replay driver both record a crash.
[[noreturn]] void Fail(const std::string& what);

// Notes an expected error of a damaged input: printed to stderr when the environment sets
// XB_FUZZ_TRACE (to see how far an input gets), else nothing.
void Expected(const char* where, const std::exception& error);

// Writes `bytes` as the whole file `path` of `fs` (created or cut).
void PutFile(TFileSystem& fs, const std::string& path, std::span<const std::uint8_t> bytes);
// The whole file; empty when it is not there.
TBytes GetFile(TFileSystem& fs, const std::string& path);

// The fixed files of one dialect.
struct FixedTask {
  TDBFFormat format;      // the dialect
  std::string memo_ext;   // ".DBT", ".FPT", ".SMT"
  std::string index_ext;  // ".MDX", ".CDX"; "" when the dialect keeps no index file
  TBytes table;           // task.dbf
  TBytes memo;            // its memo file
  TBytes index;           // its production index file (empty without one)
};

// The dialects the fixed task table is made in: dBase III, IV, 7, FoxPro 2, Visual FoxPro
// and HiPer-Six (dBase V shares dBase IV's files).
const std::vector<TDBFFormat>& FixedDialects();
// The fixed files of `format` (one of FixedDialects; others get the nearest dialect's),
// made through the table, memo and index classes on first use and kept for the process.
const FixedTask& FixedTaskOf(TDBFFormat format);
// Writes every dialect's fixed files into `folder` as <dialect>/task.dbf and companions
// (for the seed script: the tables are the query target's seeds, the index files the
// index target's).
void DumpFixedFiles(const std::string& folder);

// Reads every field of the current record (ReadRecord done) the ways the engine does: null
// state, value, the value's text and bytes, and the field description. A field that raises
// one of the system's own errors (xb::Exception: expected of a damaged file) is passed over,
// so one bad value does not hide a fault in the next; any other exception goes through.
void ReadEveryField(TDBFDBase& table);

}  // namespace xb::fuzz
