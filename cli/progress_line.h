#pragma once

// The progress line dbfsql shows on a terminal's standard error while a long statement
// (a scan of a table, PACK, REINDEX, ALTER TABLE, CREATE INDEX) or .import runs:
//
//   PACK: 412,000 / 1,000,000 records
//
// rewritten in place with '\r' and wiped when the work ends. Operations that finish within
// the first interval show nothing, and the line changes at most once per interval, so a
// fast disk is not slowed down by the terminal. Single-threaded.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace xb::cli {

class TProgressLine {
 public:
  // Milliseconds from any fixed point.
  using TClock = std::function<std::int64_t()>;

  // `out` is not owned and outlives the object. `clock` defaults to a steady clock;
  // `interval_ms` is the shortest time between two updates (and before the first).
  explicit TProgressLine(std::ostream& out, TClock clock = {}, std::int64_t interval_ms = 250);

  // One report of the operation: `done` of `total` records of `stage` (0: the total is not
  // known, and only `done` shows). The clock is read only every few thousand records.
  void Report(std::string_view stage, std::int64_t done, std::int64_t total);
  // Wipes the line if one is shown, and starts over for the next operation.
  void Clear();

 private:
  std::ostream& out_;           // not owned
  TClock clock_;                // milliseconds
  std::int64_t interval_ms_;    // shortest time between updates
  std::string stage_;           // stage of the operation being reported
  std::int64_t started_ = -1;   // clock at its first report; -1 none yet
  std::int64_t shown_at_ = -1;  // clock at the last update; -1 none shown
  std::int64_t checked_ = 0;    // `done` when the clock was last read
  std::size_t width_ = 0;       // characters of the line shown; 0 none
};

// 1234567 -> "1,234,567".
std::string GroupThousands(std::int64_t value);

}  // namespace xb::cli
