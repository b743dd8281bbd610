/*
 * Turns frequent progress reports into one terminal line overwritten in place. Report writes only
 * after both enough records and enough time have passed, and calls Clear once a known total is
 * reached; with total 0 the caller must call Clear. A new stage alone keeps the shown width and
 * time, so the older line is still covered.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <utility>

namespace xb::cli {

namespace {

// Reading the clock for every record would cost more than many records do.
constexpr std::int64_t kRecordsPerClockCheck = 4096;

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string GroupThousands(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Going from the right keeps the remaining positions valid: 1234567 becomes 1234,567, then
  // 1,234,567.
  for (std::size_t pos = digits.size(); pos > 3; pos -= 3)
    digits.insert(pos - 3, ",");
  return value < 0 ? "-" + digits : digits;
}

TProgressLine::TProgressLine(std::ostream& out, TClock clock, std::int64_t interval_ms)
    : out_(out),
      clock_(clock ? std::move(clock) : TClock(SteadyMilliseconds)),
      interval_ms_(interval_ms) {}

void TProgressLine::Report(std::string_view stage, std::int64_t done, std::int64_t total) {
  if (stage != stage_ || started_ < 0) {
    stage_ = stage;
    started_ = clock_();
    checked_ = done;
  }
  if (done >= total && total > 0) {
    // The stage is over; a following stage starts its own line.
    Clear();
    return;
  }
  if (done - checked_ < kRecordsPerClockCheck)
    return;
  checked_ = done;
  const std::int64_t now = clock_();
  // Before any update the wait runs from the stage's first report: started at 10 with interval
  // 250, a check at 250 stays silent and one at 290 writes.
  const std::int64_t since = shown_at_ < 0 ? started_ : shown_at_;
  if (now - since < interval_ms_)
    return;
  shown_at_ = now;
  std::string line = stage_ + ": " + GroupThousands(done) +
                     (total > 0 ? " / " + GroupThousands(total) : std::string()) + " records";
  const std::size_t width = line.size();
  // Blanks over what a longer line before left behind.
  if (width < width_)
    line.append(width_ - width, ' ');
  width_ = std::max(width_, width);
  out_ << line << '\r';
  out_.flush();
}

void TProgressLine::Clear() {
  if (width_ > 0) {
    out_ << std::string(width_, ' ') << '\r';
    out_.flush();
  }
  width_ = 0;
  shown_at_ = -1;
  // Makes the next Report start afresh even under the same stage name.
  started_ = -1;
  stage_.clear();
}

}  // namespace xb::cli
