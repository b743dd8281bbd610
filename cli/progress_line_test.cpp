// The progress line of long DDL statements: nothing for work that ends quickly, updates no
// more often than the interval (the clock read only every few thousand records), and a
// wiped line at the end.

#include "cli/progress_line.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace xb::cli {
namespace {

TEST(ProgressLine, QuickWorkShowsNothing) {
  std::ostringstream err;
  std::int64_t now = 0;
  TProgressLine line(err, [&] { return now; });
  for (std::int64_t done = 0; done <= 100000; done += 1000) {
    now += 1;  // 100 ms over the whole run
    line.Report("PACK", done, 100000);
  }
  line.Clear();
  EXPECT_EQ(err.str(), "");
}

TEST(ProgressLine, SlowWorkUpdatesAtMostOncePerIntervalAndIsWipedAtTheEnd) {
  std::ostringstream err;
  std::int64_t now = 0;
  int clock_reads = 0;
  TProgressLine line(err, [&] {
    ++clock_reads;
    return now;
  });
  const std::int64_t total = 1000000;
  for (std::int64_t done = 0; done < total; ++done) {
    if (done % 1000 == 0)
      now += 10;  // 10 s in all
    line.Report("PACK", done, total);
  }
  const std::string shown = err.str();
  // 250 ms apart over 10 s: about 40 updates, each ending in '\r'.
  const auto updates = std::count(shown.begin(), shown.end(), '\r');
  EXPECT_GE(updates, 30);
  EXPECT_LE(updates, 41);
  EXPECT_LT(clock_reads, 1000);
  // The first update once 250 ms have passed, at the first clock check after that.
  EXPECT_EQ(shown.substr(0, 33), "PACK: 28,672 / 1,000,000 records\r") << shown.substr(0, 200);
  // The last report (all done) wipes the line with blanks.
  line.Report("PACK", total, total);
  const std::string end = err.str().substr(shown.size());
  EXPECT_EQ(end, std::string(end.size() - 1, ' ') + "\r");
  EXPECT_GE(end.size(), std::string("PACK: 999,999 / 1,000,000 records").size());
}

TEST(ProgressLine, GroupsThousands) {
  EXPECT_EQ(GroupThousands(0), "0");
  EXPECT_EQ(GroupThousands(999), "999");
  EXPECT_EQ(GroupThousands(1000), "1,000");
  EXPECT_EQ(GroupThousands(1234567), "1,234,567");
}

}  // namespace
}  // namespace xb::cli
