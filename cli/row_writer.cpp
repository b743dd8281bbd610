#include "cli/row_writer.h"

#include <algorithm>
#include <cstdint>

namespace xb::cli {
namespace {

// Next code point of UTF-8 text at `i` (advanced); malformed bytes count as one
// character each, which is all a width estimate needs.
std::uint32_t NextCodePoint(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80)
    return b;
  int extra = 0;
  std::uint32_t cp = 0;
  if (b >= 0xF0 && b < 0xF8) {
    extra = 3;
    cp = b & 0x07u;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2;
    cp = b & 0x0Fu;
  } else if (b >= 0xC0 && b < 0xE0) {
    extra = 1;
    cp = b & 0x1Fu;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    ++i;
  }
  return cp;
}

int CodePointWidth(std::uint32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F))
    return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

class TCsvWriter : public TRowWriter {
 public:
  explicit TCsvWriter(std::ostream& out) : out_(out) {}
  void Begin(const std::vector<TColumn>& columns) override {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0)
        line += ',';
      line += CsvField({TValueKind::kText, columns[i].name});
    }
    out_ << line << "\r\n";
  }
  void Row(const std::vector<TCell>& cells) override {
    line_.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0)
        line_ += ',';
      line_ += CsvField(cells[i]);
    }
    out_ << line_ << "\r\n";
  }
  void End() override {}

 private:
  std::ostream& out_;  // not owned
  std::string line_;   // reused between rows
};

class TJsonWriter : public TRowWriter {
 public:
  explicit TJsonWriter(std::ostream& out) : out_(out) {}
  void Begin(const std::vector<TColumn>& columns) override {
    keys_.clear();
    for (const TColumn& c : columns)
      keys_.push_back(JsonString(c.name) + ":");
  }
  void Row(const std::vector<TCell>& cells) override {
    line_.clear();
    line_ += '{';
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0)
        line_ += ',';
      line_ += i < keys_.size() ? keys_[i] : JsonString("") + ":";
      const TCell& c = cells[i];
      switch (c.kind) {
        case TValueKind::kNull:
          line_ += "null";
          break;
        case TValueKind::kNumber:
        case TValueKind::kBoolean:
          line_ += c.text;
          break;
        default:
          line_ += JsonString(c.text);
      }
    }
    line_ += "}\n";
    out_ << line_;
  }
  void End() override {}

 private:
  std::ostream& out_;              // not owned
  std::vector<std::string> keys_;  // "\"NAME\":" per column
  std::string line_;               // reused between rows
};

// Cells wider than this are cut with an ellipsis: a memo of many kilobytes would
// otherwise make every line of the table that wide.
constexpr std::size_t kMaxCellWidth = 60;

class TTableWriter : public TRowWriter {
 public:
  TTableWriter(std::ostream& out, std::size_t window)
      : out_(out), window_(std::max<std::size_t>(window, 1)) {}
  void Begin(const std::vector<TColumn>& columns) override {
    columns_ = columns;
    pending_.clear();
    widths_.clear();
    fixed_ = false;
  }
  void Row(const std::vector<TCell>& cells) override {
    std::vector<Shown> row;
    row.reserve(cells.size());
    for (const TCell& c : cells)
      row.push_back(Show(c));
    if (fixed_) {
      WriteRow(row);
      return;
    }
    pending_.push_back(std::move(row));
    if (pending_.size() >= window_)
      Flush();
  }
  void End() override {
    if (!fixed_)
      Flush();
    out_.flush();
  }

 private:
  struct Shown {
    std::string text;   // UTF-8, one line
    std::size_t width;  // display width of text
    bool right;         // numbers are right-aligned
  };

  static Shown Show(const TCell& cell) {
    std::string text;
    text.reserve(cell.text.size());
    for (const char ch : cell.text)
      text += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ? ' ' : ch;
    std::size_t width = 0;
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      width += static_cast<std::size_t>(CodePointWidth(NextCodePoint(text, i)));
      if (width > kMaxCellWidth - 1 && cut == std::string::npos)
        cut = start;
      if (width > kMaxCellWidth)
        break;
    }
    if (width > kMaxCellWidth) {
      text = text.substr(0, cut) + "\xE2\x80\xA6";  // U+2026
      width = DisplayWidth(text);
    }
    return {std::move(text), width, cell.kind == TValueKind::kNumber};
  }

  void Flush() {
    widths_.assign(columns_.size(), 0);
    for (std::size_t i = 0; i < columns_.size(); ++i)
      widths_[i] = std::min(DisplayWidth(columns_[i].name), kMaxCellWidth);
    for (const auto& row : pending_)
      for (std::size_t i = 0; i < row.size() && i < widths_.size(); ++i)
        widths_[i] = std::max(widths_[i], row[i].width);
    std::vector<Shown> header;
    std::string rule;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      header.push_back(Show({TValueKind::kText, columns_[i].name}));
      if (i > 0)
        rule += "  ";
      rule += std::string(widths_[i], '-');
    }
    WriteRow(header);
    out_ << rule << "\n";
    for (const auto& row : pending_)
      WriteRow(row);
    pending_.clear();
    fixed_ = true;
  }

  void WriteRow(const std::vector<Shown>& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t width = i < widths_.size() ? widths_[i] : 0;
      const std::size_t pad = width > row[i].width ? width - row[i].width : 0;
      if (i > 0)
        line += "  ";
      if (row[i].right)
        line.append(pad, ' ');
      line += row[i].text;
      if (!row[i].right && i + 1 < row.size())
        line.append(pad, ' ');
    }
    out_ << line << "\n";
  }

  std::ostream& out_;                        // not owned
  std::size_t window_;                       // rows read before the widths are fixed
  std::vector<TColumn> columns_;             // the current result's columns
  std::vector<std::vector<Shown>> pending_;  // rows held until the widths are fixed
  std::vector<std::size_t> widths_;          // column widths once fixed
  bool fixed_ = false;                       // widths fixed, rows go out at once
};

}  // namespace

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();)
    width += static_cast<std::size_t>(CodePointWidth(NextCodePoint(utf8, i)));
  return width;
}

std::string CsvField(const TCell& cell) {
  if (cell.kind == TValueKind::kNull)
    return "";
  // An empty text is quoted so that it stays apart from NULL, which is an empty field.
  if (cell.text.empty())
    return "\"\"";
  if (cell.text.find_first_of(",\"\r\n") == std::string::npos)
    return cell.text;
  std::string out = "\"";
  for (const char c : cell.text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JsonString(const std::string& utf8) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const char c = utf8[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // JSON text must be UTF-8: a malformed sequence (8-bit text that reached us
      // undecoded) becomes U+FFFD instead of making the whole line unreadable.
      const std::size_t start = i;
      if (NextCodePoint(utf8, i) == 0xFFFD && utf8.compare(start, 3, "\xEF\xBF\xBD") != 0) {
        out += "\xEF\xBF\xBD";
        i = start + 1;
      } else {
        out.append(utf8, start, i - start);
      }
      continue;
    }
    ++i;
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kDigits[b >> 4];
          out += kDigits[b & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::unique_ptr<TRowWriter> MakeRowWriter(TOutputFormat format, std::ostream& out,
                                          std::size_t table_window) {
  switch (format) {
    case TOutputFormat::kCsv:
      return std::make_unique<TCsvWriter>(out);
    case TOutputFormat::kJson:
      return std::make_unique<TJsonWriter>(out);
    case TOutputFormat::kTable:
      break;
  }
  return std::make_unique<TTableWriter>(out, table_window);
}

}  // namespace xb::cli
