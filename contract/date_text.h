#pragma once

// Dates and times as text, the way SQLite holds them ("yyyy-mm-dd hh:nn:ss.zzz") and the way
// a connection's date settings describe them. Both the SQLite record set (reading result
// columns) and the virtual-table module (reading values SQLite hands back) parse through
// here, so a date text means the same on the way out and the way in.

#include <string>

#include "contract/data_types.h"
#include "contract/datetime.h"

namespace xb {

// Reads a date/time text as SQLite stores it.
// `fraction` receives the digits after a final '.' as an integer (at most three digits).
// A text with exactly one separator is a float (a Julian day with `numeric_dates`), one
// without any an integer (Unix seconds with `numeric_dates`); those raise EConvertError when
// they are not numbers. Other texts that do not parse give 0.
TDateTime ConvertStrToDateTime(TFieldType data_type, const std::string& text,
                               const std::string& date_format, char date_separator,
                               const std::string& time_format, char time_separator,
                               bool numeric_dates, int& fraction);

}  // namespace xb
