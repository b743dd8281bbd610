/*
 * Builds integers from single bytes with shifts and splits them again the same way, so neither the
 * host's byte order nor the alignment of the pointer matters. The functions share no state and
 * check no bounds: the caller must provide as many bytes at p as the width in the name.
 */
#pragma once

// Explicit little- and big-endian loads and stores over byte buffers. File layouts (table
// headers and records, memo blocks, index pages) are decoded with these, never through
// packed structs, so the code reads the same on any host.

#include <cstdint>
#include <cstring>

namespace xb::byte_order {

inline std::uint16_t LoadLE16(const std::uint8_t* p) {
  // The bytes are promoted to int, where a shift by 8 always fits.
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint16_t LoadBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
  // Each byte is widened to unsigned first, since shifting a promoted byte of 0x80 or more by 24
  // would reach the sign bit of int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t LoadLE64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLE32(p)) |
         (static_cast<std::uint64_t>(LoadLE32(p + 4)) << 32);
}
inline std::uint64_t LoadBE64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}
inline double LoadLEDouble(const std::uint8_t* p) {
  // LoadLE64 already yields the value in host order, so memcpy only reinterprets the bits, without
  // breaking the aliasing rules.
  const std::uint64_t bits = LoadLE64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void StoreLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreBE32(std::uint8_t* p, std::uint32_t v) {
  // The highest byte goes first: 0x11223344 is shifted by 24 for p[0], giving 0x11, and by 0 for
  // p[3], giving 0x44.
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
inline void StoreLE64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreBE64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}

}  // namespace xb::byte_order
