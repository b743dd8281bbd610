#pragma once

// Reading JSON for .import --json: an array of objects, or one object per line (JSON Lines,
// as the jsonl mode writes them). Each object is a record; its members are the columns.

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "cli/csv_import.h"

namespace xb::cli {

struct TJsonRecords {
  // Every member name, in the order of first appearance; a record without a member has
  // NULL there.
  std::vector<std::string> columns;
  // One field per column: strings as their text, numbers as written, true/false as
  // "true"/"false", null as NULL, an array or object as its JSON text.
  std::vector<std::vector<TCsvField>> records;
  std::vector<std::size_t> lines;  // the line each record begins on, from 1
};

// Reads all of `in`. Raises std::runtime_error "line N: WHAT" for text that is not such JSON.
TJsonRecords ReadJsonRecords(std::istream& in);

}  // namespace xb::cli
