#pragma once

// How long operations (PACK, REINDEX, ALTER TABLE, CREATE INDEX, and scans of a table) report
// how far they are.
// The callback runs on the thread doing the work, between records; it must not call back
// into the object that reports.

#include <cstdint>
#include <functional>
#include <string_view>

namespace xb {

// `stage`: what is being done ("PACK", "REINDEX", ...); `done` of `total` records.
using TProgressFn =
    std::function<void(std::string_view stage, std::int64_t done, std::int64_t total)>;

}  // namespace xb
