/*
 * Turns a template and a list of typed arguments into one string, checking an argument's kind
 * before using its value. Run copies literal text and hands each placeholder to Placeholder, which
 * parses it, takes arguments through Next, builds the body and lets Pad append it; precision
 * shapes the body first, width comes last. Two fields carry the state: next_, the argument cursor,
 * and start_, which must be set before a placeholder is parsed because error messages quote from
 * it. Faults found here leave through Fail as EConvertError, so a caller never gets a partly
 * filled text.
 */
#include "contract/format.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

#include "contract/errors.h"

namespace xb {

namespace {

// One parsed placeholder.
struct Directive {
  bool left = false;   // "-": left-justify
  bool zero = false;   // "0": pad numbers with zeros
  int width = -1;      // -1: none
  // Precision 0 is a real value, distinct from none: "%.0f" asks for no decimals, while "%f" falls
  // back to 2.
  int precision = -1;  // -1: none
  char type = 0;       // conversion letter
};

// Reads one placeholder's pieces and fills it from the argument list.
class Formatter {
 public:
  Formatter(std::string_view fmt, std::span<const FormatArg> args) : fmt_(fmt), args_(args) {}

  std::string Run() {
    std::string out;
    out.reserve(fmt_.size() + 16);
    std::size_t pos = 0;
    while (pos < fmt_.size()) {
      const std::size_t percent = fmt_.find('%', pos);
      if (percent == std::string_view::npos) {
        out.append(fmt_.substr(pos));
        break;
      }
      out.append(fmt_.substr(pos, percent - pos));
      pos = percent + 1;
      // "%%" is settled before any parsing, so it takes no argument and leaves next_ alone. A lone
      // '%' at the very end falls through to Placeholder, which reports the absent type.
      if (pos < fmt_.size() && fmt_[pos] == '%') {
        out.push_back('%');
        ++pos;
        continue;
      }
      start_ = percent;
      pos = Placeholder(pos, out);
    }
    // Arguments that no placeholder took are not an error; only missing ones are.
    return out;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw EConvertError("Format \"" + std::string(fmt_) + "\": " + what);
  }

  // Placeholder text for messages: from its '%' up to `end` (exclusive).
  std::string Quoted(std::size_t end) const {
    return "'" + std::string(fmt_.substr(start_, end - start_)) + "'";
  }

  // Reads a decimal number at `pos`; returns -1 when there is none.
  int Number(std::size_t& pos) const {
    if (pos >= fmt_.size() || fmt_[pos] < '0' || fmt_[pos] > '9') {
      return -1;
    }
    long value = 0;
    while (pos < fmt_.size() && fmt_[pos] >= '0' && fmt_[pos] <= '9') {
      value = value * 10 + (fmt_[pos] - '0');
      // Checked after every digit, so value stays far below the range of long however many digits
      // follow, and the cast to int below cannot lose anything.
      if (value > 1000000) {
        Fail("number too large in placeholder at position " + std::to_string(start_));
      }
      ++pos;
    }
    return static_cast<int>(value);
  }

  // Hands out the argument under the cursor and steps past it, so callers name the argument just
  // taken as next_ - 1. An explicit index is not checked when it is parsed; one beyond the list is
  // caught here. `end` serves only the message.
  const FormatArg& Next(std::size_t end) {
    if (next_ >= args_.size()) {
      Fail("no argument " + std::to_string(next_) + " for " + Quoted(end) + " (" +
           std::to_string(args_.size()) + " given)");
    }
    return args_[next_++];
  }

  // Width or precision given as "*".
  int StarValue(std::size_t end) {
    // The '*' takes its argument before the value does: "%*d" with 4 and 1 reads width 4 from
    // argument 0, then prints argument 1 as "   1".
    const FormatArg& arg = Next(end);
    std::int64_t v = 0;
    if (arg.kind() == FormatArg::Kind::kSigned) {
      v = arg.signed_value();
    } else if (arg.kind() == FormatArg::Kind::kUnsigned && arg.unsigned_value() <= 1000000u) {
      v = static_cast<std::int64_t>(arg.unsigned_value());
    } else {
      Fail("argument " + std::to_string(next_ - 1) + " for '*' in " + Quoted(end) +
           " is not a small integer");
    }
    // Negative values are refused because -1 in a Directive means "none"; the upper limit matches
    // the one Number sets for written digits.
    if (v < 0 || v > 1000000) {
      Fail("argument " + std::to_string(next_ - 1) + " for '*' in " + Quoted(end) +
           " is out of range");
    }
    return static_cast<int>(v);
  }

  // Parses one placeholder from just after its '%', appends the result to `out` and returns the
  // offset after the type letter, where Run goes on. The pieces are accepted in one fixed order:
  // index, '-', '0', width, precision, type.
  std::size_t Placeholder(std::size_t pos, std::string& out) {
    Directive directive;
    // An index is digits followed by ':'; otherwise those digits are the width.
    std::size_t look = pos;
    // Reads ahead on a copy of pos, so digits that turn out not to be an index are read again. In
    // "%1:5s" the 1 is followed by ':' and moves the cursor to argument 1; in "%05d" there is no
    // ':', so pos still stands at the '0' flag and the width becomes 5.
    const int index = Number(look);
    if (index >= 0 && look < fmt_.size() && fmt_[look] == ':') {
      next_ = static_cast<std::size_t>(index);
      pos = look + 1;
    }
    if (pos < fmt_.size() && fmt_[pos] == '-') {
      directive.left = true;
      ++pos;
    }
    if (pos < fmt_.size() && fmt_[pos] == '0') {
      directive.zero = true;
      ++pos;
    }
    if (pos < fmt_.size() && fmt_[pos] == '*') {
      directive.width = StarValue(pos + 1);
      ++pos;
    } else {
      directive.width = Number(pos);
    }
    if (pos < fmt_.size() && fmt_[pos] == '.') {
      ++pos;
      if (pos < fmt_.size() && fmt_[pos] == '*') {
        directive.precision = StarValue(pos + 1);
        ++pos;
      } else {
        directive.precision = Number(pos);
        // A '.' without digits counts as precision 0, not as no precision.
        if (directive.precision < 0) {
          directive.precision = 0;
        }
      }
    }
    if (pos >= fmt_.size()) {
      Fail("placeholder " + Quoted(pos) + " at the end has no type");
    }
    directive.type = fmt_[pos];
    ++pos;
    // Taken only after width and precision, whose '*' may have used up arguments first. pos is
    // already past the type letter, so messages quote the whole placeholder.
    const FormatArg& arg = Next(pos);
    const std::size_t arg_no = next_ - 1;
    std::string body;
    bool numeric = true;
    switch (directive.type) {
      case 's':
        if (arg.kind() != FormatArg::Kind::kText) {
          Mismatch(arg, arg_no, pos, "text");
        }
        body = std::string(arg.text());
        if (directive.precision >= 0 &&
            body.size() > static_cast<std::size_t>(directive.precision)) {
          body.resize(static_cast<std::size_t>(directive.precision));
        }
        // Makes Pad ignore the "0" flag, so text is always filled with blanks.
        numeric = false;
        break;
      case 'd':
        body = Decimal(arg, arg_no, pos, directive, /*as_unsigned=*/false);
        break;
      case 'u':
        body = Decimal(arg, arg_no, pos, directive, /*as_unsigned=*/true);
        break;
      case 'x':
      case 'X':
        body = Hex(arg, arg_no, pos, directive);
        break;
      case 'f':
      case 'e':
      case 'g':
        body = Floating(arg, arg_no, pos, directive);
        break;
      default:
        // Reached only when an argument was there to take; without one, Next has already failed
        // with its own message.
        Fail("unknown type '" + std::string(1, directive.type) + "' in placeholder " + Quoted(pos));
    }
    Pad(body, directive, numeric, out);
    return pos;
  }

  [[noreturn]] void Mismatch(const FormatArg& arg, std::size_t arg_no, std::size_t end,
                             const char* wanted) const {
    const char* given = "text";
    switch (arg.kind()) {
      case FormatArg::Kind::kText:
        given = "text";
        break;
      case FormatArg::Kind::kSigned:
      case FormatArg::Kind::kUnsigned:
        given = "an integer";
        break;
      case FormatArg::Kind::kFloat:
        given = "a floating-point number";
        break;
    }
    Fail("argument " + std::to_string(arg_no) + " is " + given + ", " + Quoted(end) + " needs " +
         wanted);
  }

  // The argument's bits as an unsigned number: a negative value is taken in
  // two's complement of 32 bits, or of 64 when its type is that wide.
  static std::uint64_t AsUnsigned(const FormatArg& arg) {
    if (arg.kind() == FormatArg::Kind::kUnsigned) {
      return arg.unsigned_value();
    }
    const auto bits = static_cast<std::uint64_t>(arg.signed_value());
    // Narrow types were sign-extended to 64 bits when stored. The mask brings them back to 32, so
    // an int8_t of -1 gives FFFFFFFF, while a 64-bit -1 keeps all sixteen F digits.
    return arg.bits() > 32 ? bits : bits & 0xFFFFFFFFu;
  }

  std::string Decimal(const FormatArg& arg, std::size_t arg_no, std::size_t end,
                      const Directive& directive, bool as_unsigned) const {
    if (arg.kind() != FormatArg::Kind::kSigned && arg.kind() != FormatArg::Kind::kUnsigned) {
      Mismatch(arg, arg_no, end, "an integer");
    }
    bool negative = false;
    std::uint64_t magnitude = 0;
    // Only a negative signed value under 'd' needs a sign. An unsigned argument under 'd' keeps
    // its full value and never turns negative.
    if (arg.kind() == FormatArg::Kind::kSigned && !as_unsigned && arg.signed_value() < 0) {
      negative = true;
      // 0 - x in unsigned arithmetic is exact also for the most negative value.
      magnitude = 0 - static_cast<std::uint64_t>(arg.signed_value());
    } else {
      magnitude = AsUnsigned(arg);
    }
    std::string digits = std::to_string(magnitude);
    ApplyPrecision(digits, directive);
    // The sign is added after the precision zeros, so it does not count as a digit: -7 under
    // "%.3d" becomes "007" and then "-007".
    return negative ? "-" + digits : digits;
  }

  std::string Hex(const FormatArg& arg, std::size_t arg_no, std::size_t end,
                  const Directive& directive) const {
    if (arg.kind() != FormatArg::Kind::kSigned && arg.kind() != FormatArg::Kind::kUnsigned) {
      Mismatch(arg, arg_no, end, "an integer");
    }
    char buffer[32];
    // A 64-bit value needs at most 16 hex digits, so the buffer cannot run out and the error code
    // needs no check. to_chars writes lower-case letters, hence the pass for 'X' below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, AsUnsigned(arg), 16);
    std::string digits(buffer, result.ptr);
    if (directive.type == 'X') {
      for (char& c : digits) {
        if (c >= 'a' && c <= 'f') {
          c = static_cast<char>(c - 'a' + 'A');
        }
      }
    }
    ApplyPrecision(digits, directive);
    return digits;
  }

  // Precision of an integer: the minimum number of digits.
  static void ApplyPrecision(std::string& digits, const Directive& directive) {
    // Adds zeros but never removes digits. Testing for > 0 first also keeps -1 from being cast to
    // a huge size. Zero under "%.0d" stays "0", where printf would print nothing.
    if (directive.precision > 0 && digits.size() < static_cast<std::size_t>(directive.precision)) {
      digits.insert(0, static_cast<std::size_t>(directive.precision) - digits.size(), '0');
    }
  }

  std::string Floating(const FormatArg& arg, std::size_t arg_no, std::size_t end,
                       const Directive& directive) const {
    if (arg.kind() != FormatArg::Kind::kFloat) {
      Mismatch(arg, arg_no, end, "a floating-point number");
    }
    const double v = arg.float_value();
    char buffer[400];  // enough for any double in fixed notation with 60 decimals
    std::to_chars_result result{};
    // The cap keeps the longest fixed text within buffer: 309 integer digits, a sign, a point and
    // 60 decimals make 371 characters.
    const int precision = directive.precision > 60 ? 60 : directive.precision;
    switch (directive.type) {
      case 'f':
        // Without a precision 'f' gives 2 decimals, not the 6 of printf, so 1.5 becomes "1.50".
        result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed,
                               precision < 0 ? 2 : precision);
        break;
      case 'e':
        result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific,
                               precision < 0 ? 6 : precision);
        break;
      default:
        // Without a precision this gives the shortest text that reads back as the same double,
        // such as "0.1"; with precision 3, 1234.5 becomes "1.23e+03".
        result = precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, v)
                               : std::to_chars(buffer, buffer + sizeof buffer, v,
                                               std::chars_format::general, precision);
        break;
    }
    if (result.ec != std::errc()) {
      Fail("number of argument " + std::to_string(arg_no) + " does not fit " + Quoted(end));
    }
    return std::string(buffer, result.ptr);
  }

  static void Pad(std::string& body, const Directive& directive, bool numeric, std::string& out) {
    // Width is only a minimum: a longer body goes out whole. The test for a negative width must
    // come before the cast.
    if (directive.width < 0 || body.size() >= static_cast<std::size_t>(directive.width)) {
      out += body;
      return;
    }
    const std::size_t fill = static_cast<std::size_t>(directive.width) - body.size();
    // Tested before the zero flag, so '-' wins when both are given and the fill is blanks on the
    // right.
    if (directive.left) {
      out += body;
      out.append(fill, ' ');
    } else if (directive.zero && numeric) {
      // Zeros go between the sign and the digits.
      std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
      // For -42 under "%05d" the fill is 2: "-" goes out, then "00", then "42", giving "-0042".
      out.append(body, 0, sign);
      out.append(fill, '0');
      out.append(body, sign);
    } else {
      out.append(fill, ' ');
      out += body;
    }
  }

  std::string_view fmt_;             // the template
  std::span<const FormatArg> args_;  // the arguments
  std::size_t next_ = 0;             // argument for the next placeholder
  std::size_t start_ = 0;            // offset of the current placeholder's '%'
};

}  // namespace

// Each call gets its own Formatter, so the cursor starts at argument 0 and calls share no state.
std::string FormatArgs(std::string_view fmt, std::span<const FormatArg> args) {
  return Formatter(fmt, args).Run();
}

}  // namespace xb
