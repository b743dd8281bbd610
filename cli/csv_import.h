#pragma once

// Reading CSV for .import: records as dbfsql's csv mode writes them, and the column types a
// new table gets from the values of each column.

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace xb::cli {

struct TCsvField {
  std::string text;
  bool null = false;  // an empty field that was not quoted (csv mode writes NULL so)
};

// RFC 4180 records, with LF or CRLF line ends; a quoted field may hold line ends.
class TCsvReader {
 public:
  explicit TCsvReader(std::istream& in) : in_(in) {}
  // The next record into `record`; false at the end of the text.
  bool Next(std::vector<TCsvField>& record);
  // The line the last record began on, from 1.
  std::size_t Line() const { return record_line_; }

 private:
  std::istream& in_;  // not owned
  std::size_t line_ = 1;
  std::size_t record_line_ = 0;
};

// The narrowest CREATE TABLE type that holds every value of a column: NUMERIC(p,s) for
// numbers, DATE for yyyy-mm-dd, LOGICAL for true/false, else CHAR(n), or MEMO past 254 bytes.
class TColumnGuess {
 public:
  void Add(const TCsvField& field);
  std::string TypeText() const;

 private:
  bool number_ = true;
  bool date_ = true;
  bool logical_ = true;
  bool any_ = false;            // a value that is not NULL was seen
  std::size_t int_digits_ = 1;  // most digits before the point
  std::size_t scale_ = 0;       // most digits after it
  bool negative_ = false;
  std::size_t length_ = 1;  // longest text in bytes
};

}  // namespace xb::cli
