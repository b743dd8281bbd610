#pragma once

// Message formatting. Every error text of the system is a fixed template with
// printf-like placeholders; Format fills one in without the undefined behaviour
// of printf when a template and its arguments disagree.
//
// Placeholder syntax: "%" [index ":"] ["-"] ["0"] [width] ["." precision] type
//   index      0-based argument number; later placeholders without an index
//              continue with the argument after it ("POSSTR(%1:s, %0:s)")
//   "-"        left-justify within the width (default: right)
//   "0"        pad numbers with zeros instead of blanks
//   width      minimum field width, or "*" to take it from the next argument
//   precision  minimum digit count for d/u/x/X ("%.8X" of 0x0008FFFE gives
//              "0008FFFE"), maximum character count for s, decimals for f/e,
//              significant digits for g; "*" takes it from the next argument
//   type       s  text
//              d  signed decimal; u  unsigned decimal
//              x  lower-case hex; X  upper-case hex
//              f  fixed; e  exponent; g  shortest of the two (precision 6 by default,
//                 or the shortest round-trip text when no precision is given)
//   "%%" writes one "%".
// d, u, x and X take integers; a negative integer under u/x/X is shown as its
// two's complement in 32 bits, or in 64 bits when the argument is 64 bits wide.
// s takes text only; f, e and g take floating-point numbers only.
//
// A placeholder without an argument, an argument of the wrong kind, or a malformed
// placeholder raises EConvertError naming the template and the fault; nothing is
// ever read from a missing argument. Pure and thread-safe.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xb {

// One argument of Format: a view of a text or a copy of a number. It refers to
// the caller's text, so it lives only for the duration of the Format call.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat };

  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  // A null pointer formats as the empty text.
  FormatArg(const char* s) : kind_(Kind::kText), text_(s != nullptr ? s : "") {}
  // A single character formats as a one-character text.
  FormatArg(char c) : kind_(Kind::kText), char_(c), text_(&char_, 1) {}
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::kSigned), signed_(v), bits_(sizeof(T) * 8) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v)
      : kind_(Kind::kUnsigned), unsigned_(v), bits_(sizeof(T) * 8) {}
  FormatArg(double v) : kind_(Kind::kFloat), float_(v) {}
  FormatArg(float v) : kind_(Kind::kFloat), float_(v) {}
  // A bool has no placeholder of its own; refusing it at compile time keeps
  // "%d" of a flag from silently meaning 0/1 in one place and "True" in another.
  FormatArg(bool) = delete;

  // Copying would leave text_ pointing at the source's char_.
  FormatArg(const FormatArg& other)
      : kind_(other.kind_),
        char_(other.char_),
        text_(other.text_.data() == &other.char_ ? std::string_view(&char_, 1) : other.text_),
        signed_(other.signed_),
        unsigned_(other.unsigned_),
        float_(other.float_),
        bits_(other.bits_) {}
  FormatArg& operator=(const FormatArg&) = delete;

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t signed_value() const { return signed_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  double float_value() const { return float_; }
  int bits() const { return bits_; }

 private:
  Kind kind_;
  char char_ = 0;               // storage of a single-character argument
  std::string_view text_;       // kText: the text (may point at char_)
  std::int64_t signed_ = 0;     // kSigned
  std::uint64_t unsigned_ = 0;  // kUnsigned
  double float_ = 0;            // kFloat
  int bits_ = 64;               // width of the original integer type
};

// Fills `fmt` with `args` (syntax above). Raises EConvertError on a mismatch.
std::string FormatArgs(std::string_view fmt, std::span<const FormatArg> args);

// Format("Wrong DBT BlockHeader Sign %.8X", 0x0008FFFEu) == "Wrong DBT BlockHeader Sign 0008FFFE"
template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(fmt, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(fmt, list);
  }
}

}  // namespace xb
