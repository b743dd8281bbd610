#pragma once

// The calendar day that file headers are stamped with (a table's last-update date, an index
// file's creation and update dates): today in local time, unless a tool that must write the
// same bytes on every run (the sample tables of examples/) has fixed the day. Fixing it is
// meant for start-up; the day is read and written atomically.

#include <optional>

namespace xb {

struct TStampDate {
  int year;   // e.g. 2024
  int month;  // 1..12
  int day;    // 1..31
};

// Today, or the fixed day.
TStampDate StampDate();
// Fixes the day every later stamp uses; std::nullopt goes back to today.
void FixStampDate(std::optional<TStampDate> date);

}  // namespace xb
