#pragma once

// Internal consistency checks. They stay active in every build: a damaged file
// must stop the operation with an exception, never run on into undefined
// behaviour, and release builds are the ones that meet damaged files.
//
//   XB_ASSERT(block_no > 0);
//   XB_ASSERT_MSG(pos == expected, Format("memo position %d, expected %d", pos, expected));
//
// A failed check throws EAssertionFailed whose message names what broke and where:
//   "Assertion failed: block_no > 0 (memo_file.cpp:120)"
//   "Assertion failed: memo position 700, expected 1024 (memo_file.cpp:131)"

#include <string_view>

namespace xb {

// Throws EAssertionFailed with "Assertion failed: <what> (<file name>:<line>)";
// only the last component of `file` is kept so messages do not depend on where
// the tree was built.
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
