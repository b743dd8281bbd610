#pragma once

// Memo headers: dBase formats are little-endian, FoxPro's big-endian; both through the
// shared byte-order helpers.

#include <cstdint>

#include "contract/byte_order.h"

namespace xb::memo_bytes {

using namespace ::xb::byte_order;

inline std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b > 0 ? 1 : 0);
}

}  // namespace xb::memo_bytes
