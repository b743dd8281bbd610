#pragma once

// Table records and headers are decoded with the shared byte-order helpers.

#include "contract/byte_order.h"

namespace xb::dbf_bytes {
using namespace ::xb::byte_order;
}  // namespace xb::dbf_bytes
