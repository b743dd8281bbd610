#pragma once

// Internal consistency checks. They stay active in every build: a damaged file
// must stop the operation with an exception, never run on into undefined
// behaviour, and release builds are the ones that meet damaged files.
//
//   XB_ASSERT(block_no > 0);
//   XB_ASSERT_MSG(pos == expected, Format("memo position %d, expected %d", pos, expected));
//
// A failed check throws EAssertionFailed whose message names what broke (a check meant to
// be met by damaged files should say so in words, with XB_ASSERT_MSG):
//   "Assertion failed: block_no > 0"
//   "Assertion failed: memo position 700, expected 1024"

#include <string_view>

namespace xb {

// Throws EAssertionFailed with "Assertion failed: <what>". `file` and `line` are not shown:
// the message reaches users, to whom source locations mean nothing.
[[noreturn]] void AssertionFailed(std::string_view what, const char* file, int line);

}  // namespace xb

#define XB_ASSERT(condition)                                 \
  do {                                                       \
    if (!(condition)) {                                      \
      ::xb::AssertionFailed(#condition, __FILE__, __LINE__); \
    }                                                        \
  } while (0)

// `message` is evaluated only when the check fails.
#define XB_ASSERT_MSG(condition, message)                   \
  do {                                                      \
    if (!(condition)) {                                     \
      ::xb::AssertionFailed((message), __FILE__, __LINE__); \
    }                                                       \
  } while (0)
