#pragma once

// The index side of TDBFData's scans: which tag may answer a constraint, the key range the
// constraints on one field leave, and the candidate records read from it (index_scan.cpp
// defines those TDBFData methods). Declared here: what they share with the rest of the
// row source.

#include <cstdint>
#include <string>
#include <vector>

#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb {

// The field kinds the row source reasons about when it decides constraints and index use.
enum class FieldKind { kText, kNumber, kOther };

// The kind of a column's data type (dates, logicals, memos and binary values: kOther).
FieldKind KindOf(TFieldType t);

// The UTF-8 text of a text value (Unicode, or 8-bit text of the system code page).
std::string Utf8Text(const Variant& value);

// Appends the records of `list` (a tag's order) to `out` in that order, each once (a damaged
// tag may name one twice), and only those from 1 to `record_count`.
void KeepFirstOfEach(const std::vector<int>& list, std::int64_t record_count,
                     std::vector<int>& out);

}  // namespace xb
