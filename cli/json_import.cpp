/*
 * Turns JSON text, either one array of objects or objects one after another, into rows of text
 * cells that each carry a null flag. The whole input is read first and then parsed in a single
 * forward pass. Each object becomes a row, and a member name takes the next free column when it
 * first appears. Bad input throws std::runtime_error naming the line reached.
 */
#include "cli/json_import.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include "contract/json_text.h"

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
          // Record() insists on an object next, so a comma right before the closing bracket is an
          // error.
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
        // Blanks after the last object must be consumed here, or the loop would go on and Record()
        // would fail at the end of the text.
        Skip();
      }
    }
    // Rows read before a column first appeared are too short. For {"a":1} {"a":2,"b":3} the first
    // row has one cell and gets a null for b.
    for (auto& record : out.records)
      record.resize(out.columns.size(), TCsvField{"", true});
    return out;
  }

 private:
  void Record(TJsonRecords& out) {
    Skip();
    // Taken after the blanks are skipped, so it is the line where the object starts; lines and
    // records stay parallel.
    out.lines.push_back(Line());
    if (Peek() != '{')
      Fail("expected an object for each record");
    ++pos_;
    // Starts with a null for each column known so far, so members this object lacks stay null.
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
      // The row was widened above if the name is new, so the index is in range. A name repeated
      // within one object keeps its last value.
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

  // Numbers keep their digits as written, with no conversion that could round them, and nested
  // arrays or objects become their raw JSON text. Only the flag tells null from an empty string.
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
      // Strings are read whole so that a bracket inside one, as in ["]"], does not change the
      // depth. The continue goes to the loop test, which holds because the first character was an
      // opening bracket.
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
    std::string out;
    std::string error;
    if (!ReadJsonString(s_, pos_, out, error))
      Fail(error);
    return out;
  }

  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
  }
  // Gives '\0' at the end of the text, so callers can compare without a bounds check.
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
