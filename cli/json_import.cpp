#include "cli/json_import.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

namespace xb::cli {
namespace {

class TJsonParser {
 public:
  explicit TJsonParser(std::string text) : s_(std::move(text)) {}

  TJsonRecords Read() {
    TJsonRecords out;
    Skip();
    if (Peek() == '[') {
      ++pos_;
      Skip();
      if (Peek() == ']') {
        ++pos_;
      } else {
        for (;;) {
          Record(out);
          Skip();
          if (Peek() == ']') {
            ++pos_;
            break;
          }
          Expect(',');
        }
      }
      Skip();
      if (pos_ < s_.size())
        Fail("text after the array");
    } else {
      // JSON Lines: objects one after another.
      while (pos_ < s_.size()) {
        Record(out);
        Skip();
      }
    }
    for (auto& record : out.records)
      record.resize(out.columns.size(), TCsvField{"", true});
    return out;
  }

 private:
  void Record(TJsonRecords& out) {
    Skip();
    out.lines.push_back(Line());
    if (Peek() != '{')
      Fail("expected an object for each record");
    ++pos_;
    std::vector<TCsvField> record(out.columns.size(), TCsvField{"", true});
    Skip();
    if (Peek() == '}') {
      ++pos_;
      out.records.push_back(std::move(record));
      return;
    }
    for (;;) {
      Skip();
      if (Peek() != '"')
        Fail("expected a member name");
      const std::string name = String();
      Skip();
      Expect(':');
      Skip();
      auto it = index_.find(name);
      if (it == index_.end()) {
        it = index_.emplace(name, out.columns.size()).first;
        out.columns.push_back(name);
        record.resize(out.columns.size(), TCsvField{"", true});
      }
      record[it->second] = Value();
      Skip();
      if (Peek() == '}') {
        ++pos_;
        break;
      }
      Expect(',');
    }
    out.records.push_back(std::move(record));
  }

  TCsvField Value() {
    const char c = Peek();
    if (c == '"')
      return {String(), false};
    if (c == '{' || c == '[') {
      const std::size_t start = pos_;
      SkipNested();
      return {s_.substr(start, pos_ - start), false};
    }
    const std::size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '.'))
      ++pos_;
    const std::string word = s_.substr(start, pos_ - start);
    if (word == "null")
      return {"", true};
    if (word == "true" || word == "false")
      return {word, false};
    if (word.empty() || !(word[0] == '-' || std::isdigit(static_cast<unsigned char>(word[0]))))
      Fail("expected a value");
    return {word, false};
  }

  // Over an array or object, strings within included.
  void SkipNested() {
    int depth = 0;
    do {
      const char c = Peek();
      if (c == '\0')
        Fail("unterminated array or object");
      if (c == '"') {
        String();
        continue;
      }
      if (c == '{' || c == '[')
        ++depth;
      else if (c == '}' || c == ']')
        --depth;
      ++pos_;
    } while (depth > 0);
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= s_.size())
        Fail("unterminated string");
      const char c = s_[pos_++];
      if (c == '"')
        return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size())
        Fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          std::uint32_t code = Hex4();
          // A surrogate pair makes one character beyond the first plane.
          if (code >= 0xD800 && code < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF)
              Fail("broken surrogate pair");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          out += e;  // \" \\ \/
      }
    }
  }

  std::uint32_t Hex4() {
    if (pos_ + 4 > s_.size())
      Fail("short \\u escape");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        Fail("bad \\u escape");
    }
    return code;
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
  }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void Expect(char c) {
    if (Peek() != c)
      Fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  // Counted on from where it was counted last, since the position only moves forward.
  std::size_t Line() {
    for (; counted_ < pos_ && counted_ < s_.size(); ++counted_)
      line_ += s_[counted_] == '\n' ? 1 : 0;
    return line_;
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("line " + std::to_string(Line()) + ": " + what);
  }

  std::string s_;
  std::size_t pos_ = 0;
  std::size_t counted_ = 0;  // Line(): newlines before here are in line_
  std::size_t line_ = 1;
  std::map<std::string, std::size_t> index_;  // member name -> column
};

}  // namespace

TJsonRecords ReadJsonRecords(std::istream& in) {
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return TJsonParser(std::move(text)).Read();
}

}  // namespace xb::cli
