// A node entry's key, inline or on the heap: every way the index code fills and copies keys
// gives the bytes a byte vector would hold, on both sides of the inline size.

#include "dbf/index/index_key.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace xb {
namespace {

TBytes Pattern(std::size_t n, std::uint8_t seed) {
  TBytes bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

TEST(IndexKeyTest, HoldsTheBytesOfAVectorThroughCopiesMovesAndResizes) {
  constexpr std::size_t kInline = TIndexKey::kInline;
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, kInline - 1, kInline, kInline + 1, std::size_t{240}}) {
    SCOPED_TRACE(n);
    const TBytes bytes = Pattern(n, 3);
    TIndexKey key(bytes.data(), bytes.data() + bytes.size());
    EXPECT_TRUE(key == bytes);
    EXPECT_EQ(key.size(), n);
    EXPECT_EQ(key.Bytes(), bytes);

    TIndexKey copy = key;
    EXPECT_TRUE(copy == key);
    if (n != 0) {
      copy[0] = static_cast<std::uint8_t>(key[0] + 1);
      EXPECT_FALSE(copy == key) << "a copy shares the bytes";
    }

    const TBytes copied = copy.Bytes();
    TIndexKey moved = std::move(copy);
    EXPECT_TRUE(moved == copied);
    EXPECT_TRUE(copy.empty());  // a moved-from key is left empty
    TIndexKey target(bytes.data(), bytes.data() + bytes.size() / 2);
    target = std::move(moved);
    EXPECT_TRUE(target == copied);

    // Growing keeps the bytes and zero-fills, across the inline size.
    TIndexKey grown = key;
    grown.resize(n + kInline);
    TBytes expected = bytes;
    expected.resize(n + kInline);
    EXPECT_TRUE(grown == expected);
    grown.resize(n / 2);
    expected.resize(n / 2);
    EXPECT_TRUE(grown == expected);

    // A part of the key itself (the CDX reader copies a neighbour's prefix so).
    if (n > 2) {
      TIndexKey self = key;
      self.assign(self.data() + 1, self.data() + n);
      EXPECT_TRUE(self == TBytes(bytes.begin() + 1, bytes.end()));
    }

    // Assigning over a key of the other kind (inline over heap and back).
    const TBytes other = Pattern(kInline + 20 - n % (kInline + 20), 9);
    TIndexKey over = key;
    over = std::span<const std::uint8_t>(other);
    EXPECT_TRUE(over == other);
    over = key;
    EXPECT_TRUE(over == bytes);
  }
}

}  // namespace
}  // namespace xb
