#pragma once

// A small JSON reader for test reference files (JSON lines: one JSON text per line).
// Numbers keep their text as written, so a test can compare them as exact decimals,
// integers or doubles as the field requires; object members keep their order.
// Header-only so every test program can use it without a build change.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/json_text.h"

namespace xb::testing {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;          // kBool
  std::string text;              // kNumber: the number as written; kString: the UTF-8 content
  std::vector<JsonValue> items;  // kArray
  std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in file order

  bool IsNull() const { return kind == Kind::kNull; }
  // The member named `key`, or null when there is none (or this is not an object).
  const JsonValue* Find(std::string_view key) const {
    for (const auto& m : members)
      if (m.first == key)
        return &m.second;
    return nullptr;
  }
};

namespace jsonl_detail {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue ParseDocument() {
    JsonValue value = ParseValue();
    SkipBlanks();
    if (pos_ != text_.size())
      Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }
  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }
  void Expect(char c) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != c)
      Fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  JsonValue ParseValue() {
    SkipBlanks();
    if (pos_ >= text_.size())
      Fail("unexpected end");
    JsonValue v;
    const char c = text_[pos_];
    if (c == '{') {
      v.kind = JsonValue::Kind::kObject;
      ++pos_;
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return v;
      }
      for (;;) {
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '"')
          Fail("expected a member name");
        std::string key = ParseString();
        Expect(':');
        v.members.emplace_back(std::move(key), ParseValue());
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::kArray;
      ++pos_;
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return v;
      }
      for (;;) {
        v.items.push_back(ParseValue());
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      v.text = ParseString();
      return v;
    }
    if (Consume("null"))
      return v;
    if (Consume("true")) {
      v.kind = JsonValue::Kind::kBool;
      v.boolean = true;
      return v;
    }
    if (Consume("false")) {
      v.kind = JsonValue::Kind::kBool;
      return v;
    }
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-')
      ++pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.' ||
            text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    if (pos_ == start)
      Fail("unexpected character");
    v.kind = JsonValue::Kind::kNumber;
    v.text = std::string(text_.substr(start, pos_ - start));
    return v;
  }

  std::string ParseString() {
    std::string out;
    std::string error;
    if (!ReadJsonString(text_, pos_, out, error))
      Fail(error);
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace jsonl_detail

// Parses one JSON text. Throws std::runtime_error naming the offset of a malformed text.
inline JsonValue ParseJson(std::string_view text) {
  return jsonl_detail::Parser(text).ParseDocument();
}

// Every non-blank line of a JSON-lines file, parsed. Throws std::runtime_error when the
// file cannot be read or a line is malformed (the message names the line).
inline std::vector<JsonValue> ReadJsonLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::vector<JsonValue> lines;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    try {
      lines.push_back(ParseJson(line));
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  return lines;
}

}  // namespace xb::testing
