#pragma once

// Index page layouts: the shared byte-order helpers and the zero-ended names of tag headers.

#include <cstdint>
#include <string>

#include "contract/byte_order.h"

namespace xb::index_bytes {

using namespace ::xb::byte_order;

// Text of at most `max` bytes, up to the first zero byte.
inline std::string LoadZString(const std::uint8_t* p, int max) {
  int n = 0;
  while (n < max && p[n] != 0)
    ++n;
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

}  // namespace xb::index_bytes
