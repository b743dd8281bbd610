/*
 * Gives the day for file stamps, from one atomic integer when a day is fixed, otherwise from the
 * local clock.
 */
#include "contract/stamp_date.h"

#include <atomic>
#include <ctime>

namespace xb {
namespace {

// year * 10000 + month * 100 + day, or 0 for today.
std::atomic<int> fixed_date{0};

}  // namespace

TStampDate StampDate() {
  const int fixed = fixed_date.load();
  if (fixed != 0)
    return {fixed / 10000, fixed / 100 % 100, fixed % 100};
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  return {today.tm_year + 1900, today.tm_mon + 1, today.tm_mday};
}

void FixStampDate(std::optional<TStampDate> date) {
  // Packing the day into one integer keeps readers from seeing a half-changed date.
  fixed_date.store(date ? date->year * 10000 + date->month * 100 + date->day : 0);
}

}  // namespace xb
