#pragma once

// Dates and times as text, the way SQLite holds them ("yyyy-mm-dd hh:nn:ss.zzz") and the way
// a connection's date settings describe them. Both the SQLite record set (reading result
// columns) and the virtual-table module (reading values SQLite hands back) parse through
// here, so a date text means the same on the way out and the way in.

#include <string>
#include <string_view>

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

// Whether `format` orders its date parts year, month, day (or names none, which reads so):
// then a date column's "yyyy-mm-dd" text reads through ReadIsoDate. A reader of many rows
// asks once.
bool FormatIsYearFirst(const std::string& format);

// Reads exactly "yyyy<sep>mm<sep>dd", the shape every date column of a result has, without
// the general parser's copies: true with the date, the value ConvertStrToDateTime gives for
// it under a year-first format; false for any other text or no such day.
bool ReadIsoDate(std::string_view text, char separator, TDateTime& out);

}  // namespace xb
