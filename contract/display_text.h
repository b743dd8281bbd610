#pragma once

// Values as a person reads them in a listing or a grid: dates in ISO order and bytes in
// hex. The shell and the viewer show the same value the same way through these.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contract/datetime.h"

namespace xb {

// Which parts of a moment are shown.
enum class TMomentParts {
  kDate,      // "yyyy-mm-dd"
  kTime,      // "hh:nn:ss"
  kDateTime,  // "yyyy-mm-dd hh:nn:ss"
};

// `value` as text of `parts`, always to the whole second. The milliseconds are cut, or with
// `round_to_second` rounded (halves to even) first: stored times often end in 999 ms because
// writers round through doubles. Raises EConvertError outside the years 1..9999.
std::string MomentText(TDateTime value, TMomentParts parts, bool round_to_second = false);

// Lower-case hex of bytes, two digits a byte, nothing between them.
std::string HexText(std::span<const std::uint8_t> bytes);
std::string HexText(std::string_view bytes);

}  // namespace xb
