#pragma once

// How dbfsql turns one result value into text. The rendering is shared by the output
// formats: each one only decides how the rendered text is quoted and laid out.
//
// Text arrives from the connection as UTF-16 (a Unicode connection), as 8-bit text in
// the system code page, or inside a memo blob of either kind; it always leaves as UTF-8.

#include <string>

#include "contract/variant.h"

namespace xb::cli {

enum class TValueKind {
  kNull,      // SQL NULL
  kNumber,    // text is a JSON number ("12", "-0.5", "1e+20")
  kBoolean,   // text is "true" or "false"
  kDate,      // text is "yyyy-mm-dd"
  kDateTime,  // text is "yyyy-mm-dd hh:nn:ss"
  kTime,      // text is "hh:nn:ss"
  kText,      // text is UTF-8
  kBinary,    // text is the bytes in lower-case hex
};

struct TCell {
  TValueKind kind = TValueKind::kNull;
  std::string text;  // see TValueKind; empty for kNull
};

// Renders `value` of a column whose data-type code (contract/data_types.h) is
// `data_type`. The column type decides the kind where the value's own type is not
// enough (a boolean or date column, a binary blob against a text memo); a value that
// does not fit its column (a date column holding text that is no date) is rendered as
// text rather than invented. Non-finite doubles render as NULL, since JSON and CSV
// readers have no common spelling for them.
TCell RenderValue(int data_type, const Variant& value);
// The same into `cell`, whose text keeps its storage: for loops that render every cell of a
// result.
void RenderValue(int data_type, const Variant& value, TCell& cell);
// The same added to the end of `out`, for formats that write the rendered text as it is:
// returns the kind and adds the text, nothing for kNull.
TValueKind AppendRendered(int data_type, const Variant& value, std::string& out);

}  // namespace xb::cli
