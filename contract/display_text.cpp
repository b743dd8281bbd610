/*
 * Turns moments into date and time text, rounding first when asked so that a carry reaches both
 * parts, and turns bytes into hex through one template behind both overloads.
 */
#include "contract/display_text.h"

#include <cstdio>

namespace xb {
namespace {

TDateTime RoundedToSecond(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  const std::int64_t ms = static_cast<std::int64_t>(stamp.Date) * kMSecsPerDay + stamp.Time;
  std::int64_t seconds = ms / 1000;
  const std::int64_t rest = ms % 1000;
  // An exact half moves only an odd second: 58.500 stays 58, 59.500 becomes 60. As `seconds`
  // counts days and time together, that carry runs on into the next day.
  if (rest > 500 || (rest == 500 && seconds % 2 != 0))
    ++seconds;
  return TimeStampToDateTime(MSecsToTimeStamp(static_cast<double>(seconds * 1000)));
}

template <typename Byte>
std::string Hex(std::span<const Byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const Byte c : bytes) {
    // Where char is signed, a byte such as 0xfe is negative, and shifting it without this cast
    // would index before the table.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace

std::string MomentText(TDateTime value, TMomentParts parts, bool round_to_second) {
  if (round_to_second)
    value = RoundedToSecond(value);
  switch (parts) {
    case TMomentParts::kDate:
      return DateToStr(value);
    case TMomentParts::kTime:
      return TimeToStr(value);
    case TMomentParts::kDateTime:
      break;
  }
  return DateToStr(value) + " " + TimeToStr(value);
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  return Hex(bytes);
}

std::string HexText(std::string_view bytes) {
  return Hex(std::span<const char>(bytes.data(), bytes.size()));
}

}  // namespace xb
